// The two marker resources: static resources that stand for no real
// resource and are never linked under a name.  Events are refused on them
// and queries answer "unsupported".
#include "resources/resources.h"

namespace {

// The global marker's one attribute bit, set on nothing else.
constexpr uint32_t kGlobalMarkerAttribute = 0x8;

npa_resource_definition marker_definition = {
    "marker resource", "none", 0, &npa_marker_plugin, 0, 0, nullptr, nullptr, nullptr};
npa_node_definition marker_node = {"marker resource", nullptr, 0, nullptr, 0, nullptr, 1,
                                   &marker_definition};

npa_resource_definition global_marker_definition = {"global marker resource",
                                                    "none",
                                                    0,
                                                    &npa_marker_plugin,
                                                    kGlobalMarkerAttribute,
                                                    0,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr};
npa_node_definition global_marker_node = {
    "global marker resource", nullptr, 0, nullptr, 0, nullptr, 1, &global_marker_definition};

npa_resource marker(npa_resource_definition* definition, npa_node_definition* node) {
  npa_resource resource{};
  resource.definition = definition;
  resource.node = node;
  resource.active_plugin = definition->plugin;
  return resource;
}

}  // namespace

npa_resource npa_marker_resource = marker(&marker_definition, &marker_node);
npa_resource npa_global_marker_resource = marker(&global_marker_definition, &global_marker_node);

bool npa_is_marker(const npa_resource* resource) {
  return resource == &npa_marker_resource || resource == &npa_global_marker_resource;
}
