// Aliases: a second name of a resource.  An alias made before its resource
// exists stands as a marked placeholder until the resource is created; the
// link then moves to the resource and the placeholder's waiters are told.
#include "resources/resources.h"

ERR_FATAL_SOURCE("npa_graph")

npa_node_definition npa_aliased_node_def = {
    "npa_aliased_node_def", nullptr, 0, nullptr, 0, nullptr, 0, nullptr};

namespace {

using tp::core::CoreLockScope;

// Marks the name `alias` as a waiting alias, linking a placeholder when it
// is not linked yet.
void mark_alias(const char* alias) {
  CoreLockScope lock(npa_graph.lock);
  npa_name_link* link = npa_find_name_link(alias);
  if (link == nullptr) {
    npa_resource* placeholder = npa_new_placeholder();
    placeholder->node = &npa_aliased_node_def;
    npa_add_name_link(alias, placeholder);
    return;
  }
  npa_resource* placeholder = link->resource;
  NPA_CHECK(placeholder->definition == nullptr && placeholder->node == nullptr);
  placeholder->node = &npa_aliased_node_def;
}

}  // namespace

void npa_alias_resource(const char* resource_name, const char* alias, npa_callback callback,
                        void* context) {
  NPA_CHECK(resource_name != nullptr && tp::npa::name_fits(alias));
  npa_log("npa_alias_resource (resource: \"%s\") (alias: \"%s\")", resource_name, alias);
  mark_alias(alias);
  auto* record = tp::npa::take_record<npa_alias_record>(&npa_pools.records);
  *record = {callback, context, resource_name, alias};
  npa_resources_available_cb(resource_name, npa_alias_resource_cb, record);
  npa_drain_placeholders();
}

void npa_alias_resource_cb(void* context, uint32_t, void* data, uint32_t) {
  auto* record = static_cast<npa_alias_record*>(context);
  NPA_CHECK(record != nullptr && data != nullptr);
  NPA_CHECK(tp::npa::names_equal(static_cast<const char*>(data), record->resource_name));
  npa_add_name_link(record->alias, npa_find_defined_resource(record->resource_name));
  if (record->callback != nullptr) {
    record->callback(record->context, 0, const_cast<char*>(record->alias),
                     tp::npa::name_length(record->alias));
  }
  npa_log("\tend npa_alias_resource (resource: \"%s\") (alias: \"%s\")", record->resource_name,
          record->alias);
  CorePool_Free(&npa_pools.records, record);
}
