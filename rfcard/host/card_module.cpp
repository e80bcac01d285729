/*
 * Loads a card module as a shared library, has it register itself, and reaches the card objects it
 * creates. Registration has to follow loading, because the descriptor it records is what the card
 * instance, the card name and the technology instances are all found through. An object counts as
 * the module's own when its operation table lies in the same loaded image as the registration
 * entry. Unloading relies on that test to delete the module's objects from the host's shared
 * instance pointers before the library is closed.
 */
#include "rfcard/host/card_module.h"

#include <dlfcn.h>

#include <string_view>

#include "rfcard/host/rfc_host_sim.h"

namespace {

using register_fn = int (*)();

// The image that holds |address|, or null when no loaded image does.
const void* image_base_of(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

// The object must be non-null and polymorphic, since its first bytes are read as a pointer without
// any check.
const void* operation_table_of(const void* object) {
  const void* table = nullptr;
  __builtin_memcpy(&table, object,
                   sizeof table);  // Itanium: the vptr leads every polymorphic object
  return table;
}

// Takes the slot by reference so that clearing it changes the host's own pointer. The null test
// has to come first, because owns() reads through the object.
template <typename Base>
void release_if_owned(const CardModule& module, Base*& slot) {
  if (slot != nullptr && module.owns(slot)) {
    delete slot;  // the module's deleting destructor, then rfa::operator delete
    slot = nullptr;
  }
}

}  // namespace

std::unique_ptr<CardModule> CardModule::open(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  // Checking for the entry here is what lets register_module() call it without a null test.
  if (dlsym(handle, "dm_register_so") == nullptr) {
    *error = path + ": no dm_register_so entry";
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<CardModule>(new CardModule(path, handle));
}

CardModule::CardModule(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}

CardModule::~CardModule() {
  release_card_objects();
  dlclose(handle_);
}

void* CardModule::symbol(const char* name) const {
  return dlsym(handle_, name);
}

int CardModule::register_module() const {
  const size_t before = rfhost_sim::registrations().size();
  const auto entry = reinterpret_cast<register_fn>(symbol("dm_register_so"));
  const int result = entry();
  const auto& registered = rfhost_sim::registrations();
  // A registration is recognised by the list growing: if it held 2 entries and now holds 3, the
  // last is this module's. When nothing was added the descriptor becomes null, even if an earlier
  // call had set it.
  descriptor_ = registered.size() > before ? registered.back() : nullptr;
  return result;
}

rfc_common_data* CardModule::card_instance() const {
  if (descriptor_ == nullptr || descriptor_->card_iface == nullptr) return nullptr;
  return descriptor_->card_iface->rfc_card_instance_get();
}

bool CardModule::owns(const void* object) const {
  const void* module_base = image_base_of(symbol("dm_register_so"));
  // Without the null test, two addresses that belong to no image would compare equal and count as
  // owned.
  return module_base != nullptr && image_base_of(operation_table_of(object)) == module_base;
}

std::string CardModule::card_name() const {
  Dl_info info{};
  if (descriptor_ == nullptr || dladdr(descriptor_, &info) == 0 || info.dli_sname == nullptr)
    return {};
  const std::string_view name = info.dli_sname;
  constexpr std::string_view kPrefix = "idyn_";
  // A symbol without the prefix gives an empty name, which instance_getter() turns into null.
  return name.starts_with(kPrefix) ? std::string(name.substr(kPrefix.size())) : std::string();
}

// For card rfc_v09_eur and suffix _lte_ag the class name has 18 characters, so the symbol looked
// up is _ZN18rfc_v09_eur_lte_ag12get_instanceEv.
void* CardModule::instance_getter(const char* class_suffix) const {
  const std::string card = card_name();
  if (card.empty()) return nullptr;
  const std::string card_class = card + class_suffix;
  // Itanium name of the static member function {card_class}::get_instance().
  const std::string mangled =
      "_ZN" + std::to_string(card_class.size()) + card_class + "12get_instanceEv";
  return symbol(mangled.c_str());
}

template <typename Base>
Base* CardModule::technology_instance(const char* class_suffix) const {
  // A static member function takes no hidden object argument, so its address can be called as a
  // plain function. The mangled name does not carry the return type, so nothing here checks that
  // it matches Base.
  const auto get_instance = reinterpret_cast<Base* (*)()>(instance_getter(class_suffix));
  return get_instance == nullptr ? nullptr : get_instance();
}

rfc_lte_data* CardModule::lte_instance() const {
  return technology_instance<rfc_lte_data>("_lte_ag");
}
rfc_nr5g_data* CardModule::nr5g_instance() const {
  return technology_instance<rfc_nr5g_data>("_nr5g_ag");
}
rfc_wcdma_data* CardModule::wcdma_instance() const {
  return technology_instance<rfc_wcdma_data>("_wcdma_ag");
}
rfc_gsm_data* CardModule::gsm_instance() const {
  return technology_instance<rfc_gsm_data>("_gsm_ag");
}

void CardModule::release_card_objects() const {
  release_if_owned(*this, rfc_common_data::rfc_common_data_ptr);
  release_if_owned(*this, rfc_lte_data::rfc_lte_data_ptr);
  release_if_owned(*this, rfc_nr5g_data::rfc_nr5g_data_ptr);
  release_if_owned(*this, rfc_wcdma_data::rfc_wcdma_data_ptr);
  release_if_owned(*this, rfc_gsm_data::rfc_gsm_data_ptr);
}
