// Loading an RF card module into the host: dlopen with RTLD_NOW | RTLD_LOCAL
// (every import must resolve from this executable at once, and the modules'
// shared entry names stay apart), registration, the card instance, and an
// unload that first frees the card objects whose code lives in the module.
//
// Context: one thread at a time (the modules take no locks).
#pragma once

#include <memory>
#include <string>

#include "rfcard/host/rfc_host.h"

class CardModule {
 public:
  // Loads the module at |path|.  Returns null and sets |*error| when the
  // loader refuses it (missing file, an import the host does not offer, a
  // module without the registration entry).
  static std::unique_ptr<CardModule> open(const std::string& path, std::string* error);

  // Frees the card objects this module created (see release_card_objects),
  // then unloads it.
  ~CardModule();

  CardModule(const CardModule&) = delete;
  CardModule& operator=(const CardModule&) = delete;

  const std::string& path() const { return path_; }

  // The module's exported symbol |name|, or null.
  void* symbol(const char* name) const;

  // Calls the module's dm_register_so and returns its result.
  int register_module() const;

  // The card object the module's registered card interface hands out.
  // Null before register_module() or when the module registered nothing.
  rfc_common_data* card_instance() const;

  // The descriptor the module registered, or null.
  const dm_module_descriptor_type* descriptor() const { return descriptor_; }

  // The card name ("rfc_v09_eur"), read from the registered descriptor's
  // export name idyn_{card}; empty before register_module().
  std::string card_name() const;

  // The technology card objects, through their classes' get_instance (the
  // host reaches them so until the common object creates them itself).
  // Null before register_module() or when the allocator refuses.
  rfc_lte_data* lte_instance() const;
  rfc_nr5g_data* nr5g_instance() const;
  rfc_wcdma_data* wcdma_instance() const;
  rfc_gsm_data* gsm_instance() const;

  // True when |object|'s operation table lies in this module's image.
  bool owns(const void* object) const;

  // Deletes, through their deleting destructors, the objects in the five
  // host instance pointers that this module created, and clears those
  // pointers; objects of the host or of other modules stay.  Their tables
  // and code go away with the module, so this must run before dlclose.
  void release_card_objects() const;

 private:
  CardModule(std::string path, void* handle);
  // The address of {card}{class_suffix}::get_instance(), or null.
  void* instance_getter(const char* class_suffix) const;
  template <typename Base>
  Base* technology_instance(const char* class_suffix) const;

  std::string path_;
  void* handle_;
  mutable const dm_module_descriptor_type* descriptor_ = nullptr;
};
