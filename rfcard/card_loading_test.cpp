// Loading, registration and the card-object singletons of every module.
#include <dlfcn.h>

#include "rfcard/rf_test_host.h"

namespace {

using RegistrationTest = RfModuleTest;

// A nonzero result is set first, so an entry that ignored the manager's answer and returned a
// plain 0 would be caught.
TEST_P(RegistrationTest, PassesItsDescriptorAndTheManagersResult) {
  rfhost_sim::set_register_result(-7);
  const auto register_so = reinterpret_cast<int (*)()>(module_->symbol("dm_register_so"));
  // The cast turns a missing symbol into a null function pointer, so this has to stop the case
  // before the call.
  ASSERT_NE(register_so, nullptr);
  EXPECT_EQ(register_so(), -7) << "the manager's result must come back unchanged";
  // The last registration is the one the call above made, whatever was registered earlier.
  // Comparing addresses shows that the manager got the exported descriptor itself and not a copy.
  EXPECT_EQ(static_cast<const void*>(rfhost_sim::registrations().back()),
            module_->symbol((std::string("idyn_") + facts().card).c_str()));
}

TEST_P(RegistrationTest, DescriptorListsInitDeinitResumeSuspendInOrder) {
  const dm_module_descriptor_type* descriptor = module_->descriptor();
  const std::string card = facts().card;
  ASSERT_EQ(static_cast<const void*>(descriptor), module_->symbol(("idyn_" + card).c_str()));
  // Fatal, because the entries are read through this pointer next.
  ASSERT_EQ(static_cast<const void*>(descriptor->iface),
            module_->symbol(("idyn_iface_0_" + card).c_str()));
  // The two arrays are paired by index. Swapping resume and suspend in the descriptor would still
  // give callable functions, so the entries are compared by symbol.
  const rfc_lifecycle_fn entries[] = {descriptor->iface->init, descriptor->iface->deinit,
                                      descriptor->iface->resume, descriptor->iface->suspend};
  const char* names[] = {"_init", "_deinit", "_resume", "_suspend"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reinterpret_cast<void*>(entries[i]), card_symbol(*module_, facts(), names[i]))
        << "lifecycle entry " << i << " must be " << card << names[i];
    // The argument is an arbitrary value; the entries must accept it and report 0.
    EXPECT_EQ(entries[i](0x1234), 0);
  }
  // The one allocation is the common object that already exists when the test body starts.
  EXPECT_EQ(rfhost_sim::allocator_stats().allocations, 1u)
      << "the lifecycle entries create nothing";
}

// The host can reach the common object through the card interface's function pointer or through
// the card's own exported getter. Both routes must end at the same object.
TEST_P(RegistrationTest, CardInterfaceHandsOutTheCommonObject) {
  const dm_card_iface_type* card_iface = module_->descriptor()->card_iface;
  ASSERT_EQ(static_cast<const void*>(card_iface),
            card_symbol(*module_, facts(), "_card_iface_names"));
  EXPECT_EQ(reinterpret_cast<void*>(card_iface->rfc_card_instance_get),
            module_->symbol("rfc_card_instance_get"));
  const auto free_getter = reinterpret_cast<rfc_common_data* (*)()>(
      card_symbol(*module_, facts(), "_cmn_ag_get_instance"));
  ASSERT_NE(free_getter, nullptr);
  EXPECT_EQ(free_getter(), card_);
}

RF_INSTANTIATE_FOR_EVERY_MODULE(RegistrationTest);

using SingletonTest = RfModuleTest;

TEST_P(SingletonTest, CommonObjectIsCreatedOnceInTheHostPointer) {
  EXPECT_EQ(rfc_common_data::rfc_common_data_ptr, card_);
  const rfhost_sim::AllocatorStats first = rfhost_sim::allocator_stats();
  EXPECT_EQ(first.allocations, 1u);
  // Equal sizes let the host treat the card object as its own class.
  EXPECT_EQ(first.last_size, sizeof(rfc_common_data))
      << "the card class adds no members to its base";
  EXPECT_EQ(module_->card_instance(), card_);
  EXPECT_EQ(rfhost_sim::allocator_stats().allocations, 1u) << "a second request must not allocate";
}

// Each getter is called twice: the first round creates the objects, the second must return the
// same addresses without allocating.
TEST_P(SingletonTest, TechnologyObjectsAreCreatedOnceEach) {
  rfc_lte_data* lte = module_->lte_instance();
  rfc_nr5g_data* nr5g = module_->nr5g_instance();
  rfc_wcdma_data* wcdma = module_->wcdma_instance();
  rfc_gsm_data* gsm = module_->gsm_instance();
  EXPECT_EQ(lte, rfc_lte_data::rfc_lte_data_ptr);
  EXPECT_EQ(nr5g, rfc_nr5g_data::rfc_nr5g_data_ptr);
  EXPECT_EQ(wcdma, rfc_wcdma_data::rfc_wcdma_data_ptr);
  EXPECT_EQ(gsm, rfc_gsm_data::rfc_gsm_data_ptr);
  // Holds because GSM was requested last; reordering the calls above would change the expected
  // size.
  EXPECT_EQ(rfhost_sim::allocator_stats().last_size, sizeof(rfc_gsm_data));
  // The common object of the fixture plus the four created here.
  EXPECT_EQ(rfhost_sim::allocator_stats().allocations, 5u);
  EXPECT_EQ(module_->lte_instance(), lte);
  EXPECT_EQ(module_->nr5g_instance(), nr5g);
  EXPECT_EQ(module_->wcdma_instance(), wcdma);
  EXPECT_EQ(module_->gsm_instance(), gsm);
  EXPECT_EQ(rfhost_sim::allocator_stats().allocations, 5u);
}

TEST_P(SingletonTest, DeletingDestructorFreesThroughTheHostAllocator) {
  rfc_lte_data* lte = module_->lte_instance();
  // The host pointers are cleared before the deletes, so that they do not go on naming freed
  // objects when the module is unloaded.
  rfc_common_data::rfc_common_data_ptr = nullptr;
  rfc_lte_data::rfc_lte_data_ptr = nullptr;
  // Deleting through the host's type goes through the table to the module's deleting destructor.
  // The count below shows that the memory went back to the host's allocator.
  delete card_;
  delete lte;
  EXPECT_EQ(rfhost_sim::allocator_stats().frees, 2u);
}

RF_INSTANTIATE_FOR_EVERY_MODULE(SingletonTest);

// A pointer the host (or another module) already set is handed back as is,
// whatever its class.
TEST_F(RfHostTest, PresetInstancePointersAreReturnedAsIs) {
  // These objects live on the stack, so a module that freed one on unload would damage the
  // process; the frees count at the end guards against that.
  rfc_common_data host_common;
  rfc_lte_data host_lte;
  rfc_nr5g_data host_nr5g;
  rfc_wcdma_data host_wcdma;
  rfc_gsm_data host_gsm;
  rfc_common_data::rfc_common_data_ptr = &host_common;
  rfc_lte_data::rfc_lte_data_ptr = &host_lte;
  rfc_nr5g_data::rfc_nr5g_data_ptr = &host_nr5g;
  rfc_wcdma_data::rfc_wcdma_data_ptr = &host_wcdma;
  rfc_gsm_data::rfc_gsm_data_ptr = &host_gsm;
  {
    // The inner block unloads the module at its closing brace, before the checks that follow it.
    std::unique_ptr<CardModule> module = load_registered("cardmod_a");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->card_instance(), &host_common);
    EXPECT_EQ(module->lte_instance(), &host_lte);
    EXPECT_EQ(module->nr5g_instance(), &host_nr5g);
    EXPECT_EQ(module->wcdma_instance(), &host_wcdma);
    EXPECT_EQ(module->gsm_instance(), &host_gsm);
    EXPECT_EQ(rfhost_sim::allocator_stats().allocations, 0u);
  }
  EXPECT_EQ(rfc_common_data::rfc_common_data_ptr, &host_common)
      << "unloading must leave host objects alone";
  EXPECT_EQ(rfhost_sim::allocator_stats().frees, 0u);
  // The pointers name local objects that end with this test, so they must be emptied before later
  // code can follow them.
  rfc_common_data::rfc_common_data_ptr = nullptr;
  rfc_lte_data::rfc_lte_data_ptr = nullptr;
  rfc_nr5g_data::rfc_nr5g_data_ptr = nullptr;
  rfc_wcdma_data::rfc_wcdma_data_ptr = nullptr;
  rfc_gsm_data::rfc_gsm_data_ptr = nullptr;
}

// An object another module created is that module's: a second module hands it
// out, and only its owner frees it on unload.
TEST_F(RfHostTest, ObjectOfAnotherModuleIsSharedAndLeftToItsOwner) {
  // Both modules use the same host pointer. The first request fills it, and from then on the
  // second module's getter finds it set.
  std::unique_ptr<CardModule> first = load_registered("cardmod_a");
  std::unique_ptr<CardModule> second = load_registered("cardmod_l");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  rfc_common_data* card = first->card_instance();
  EXPECT_EQ(second->card_instance(), card);
  EXPECT_TRUE(first->owns(card));
  EXPECT_FALSE(second->owns(card));
  // The module that does not own the object goes first: the pointer must survive this unload and
  // be cleared by the owner's. Unloading in the other order would not show the difference.
  second.reset();
  EXPECT_EQ(rfc_common_data::rfc_common_data_ptr, card);
  first.reset();
  EXPECT_EQ(rfc_common_data::rfc_common_data_ptr, nullptr);
  EXPECT_EQ(rfhost_sim::allocator_stats().frees, 1u);
}

// Modules loaded side by side keep their own trace texts, and each unloads.
TEST_F(RfHostTest, SecondModuleTracesItsOwnCardName) {
  std::unique_ptr<CardModule> first = load_registered("cardmod_a");
  std::unique_ptr<CardModule> second = load_registered("cardmod_k");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  using path_idx_fn = uint16_t (*)(const rfc_path_table_info_type*, uint16_t);
  const auto lookup = reinterpret_cast<path_idx_fn>(second->symbol("rfc_common_get_path_idx"));
  // A null table makes the lookup fail and trace, which is a simple way to get one message out of
  // the second module. Its file name shows whose text was used.
  EXPECT_EQ(lookup(nullptr, 1), kRfcPathIndexNone);
  ASSERT_EQ(rfhost_sim::traces().size(), 1u);
  EXPECT_NE(std::string(rfhost_sim::traces()[0].format).find("rfc_v12_glb_cmn_ag.cpp"),
            std::string::npos)
      << rfhost_sim::traces()[0].format;

  const std::string path = module_path("cardmod_a");
  first.reset();
  // RTLD_NOLOAD loads nothing: it gives a handle just when the file is already in the process, so
  // null proves the unload. The second module is still loaded at this point and must not keep the
  // first one alive.
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "an unloaded module must leave the process";
}

// When the host's allocator refuses, the getter stores nothing and answers
// null instead of constructing an object at address 0.
TEST_F(RfHostTest, RefusedAllocationLeavesThePointerEmpty) {
  std::unique_ptr<CardModule> module = load_registered("cardmod_a");
  ASSERT_NE(module, nullptr);
  // Zero makes the very next allocation fail. The two getter calls below therefore count two
  // refusals.
  rfhost_sim::fail_allocations_after(0);
  EXPECT_EQ(module->card_instance(), nullptr);
  EXPECT_EQ(module->lte_instance(), nullptr);
  EXPECT_EQ(rfc_common_data::rfc_common_data_ptr, nullptr);
  EXPECT_EQ(rfc_lte_data::rfc_lte_data_ptr, nullptr);
  EXPECT_EQ(rfhost_sim::allocator_stats().refusals, 2u);

  // The largest possible count lifts the limit. The getter must try again, because the earlier
  // refusal left the pointer null and was not remembered.
  rfhost_sim::fail_allocations_after(SIZE_MAX);
  EXPECT_NE(module->card_instance(), nullptr) << "a later request must create the object";
}

// Just the two objects asked for exist, so unloading frees exactly two.
TEST_F(RfHostTest, UnloadFreesTheModulesObjectsAndClearsThePointers) {
  std::unique_ptr<CardModule> module = load_registered("cardmod_c");
  ASSERT_NE(module, nullptr);
  ASSERT_NE(module->card_instance(), nullptr);
  ASSERT_NE(module->nr5g_instance(), nullptr);
  module.reset();
  EXPECT_EQ(rfc_common_data::rfc_common_data_ptr, nullptr);
  EXPECT_EQ(rfc_nr5g_data::rfc_nr5g_data_ptr, nullptr);
  EXPECT_EQ(rfhost_sim::allocator_stats().frees, 2u);
}

// Opening must give null together with a reason in the error text, since null alone would not tell
// the caller what went wrong.
TEST_F(RfHostTest, MissingModuleFileIsRefused) {
  std::string error;
  EXPECT_EQ(CardModule::open(module_path("no_such_module"), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
