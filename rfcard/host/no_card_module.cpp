// A module that loads and answers its registration entry but registers no
// card with the module manager: rfhost's tests load it to see the failure
// named and the run end non-zero.
extern "C" int dm_register_so() {
  return 0;
}
