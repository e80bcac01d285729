// The name table: links from names to resources or placeholders, the list of
// retired links whose placeholders wait to be drained, and the callbacks
// that wait for a name to lead to a created resource.
//
// A name is never unlinked.  When a placeholder is replaced by its created
// resource, the name's link takes the resource and a new link takes the
// placeholder onto the retired list; npa_drain_placeholders later runs the
// placeholder's waiting callbacks without the graph lock and frees both.
#include <cstring>

#include "resources/resources.h"

ERR_FATAL_SOURCE("npa_graph")

namespace {

using tp::core::CoreLockScope;

// Both lists are doubly linked, so the old head's prev has to point at the new link before the
// head moves. The caller holds the graph lock.
void push_front(npa_name_link** list, npa_name_link* link) {
  link->prev = nullptr;
  link->next = *list;
  if (*list != nullptr) (*list)->prev = link;
  *list = link;
}

// npa_add_name_link calls this after leaving its own lock scope, with a created resource already
// linked, so a subscriber that looks the name up finds the resource.
void tell_subscribers(const char* name) {
  for (npa_list_node* node = npa_graph.resource_defined_subscribers; node != nullptr;
       node = node->next) {
    const auto* subscriber = static_cast<const npa_subscriber*>(node->data);
    subscriber->callback(subscriber->context, 0, const_cast<char*>(name),
                         tp::npa::name_length(name));
  }
}

}  // namespace

// Takes the graph lock itself although npa_resources_available_cb and define_resource_name call it
// with that lock held, so the lock must allow its owner to enter again. A null name gives null.
npa_name_link* npa_find_name_link(const char* name) {
  if (name == nullptr) return nullptr;
  CoreLockScope lock(npa_graph.lock);
  for (npa_name_link* link = npa_graph.name_list; link != nullptr; link = link->next) {
    if (tp::npa::names_equal(link->name, name)) return link;
  }
  return nullptr;
}

// A placeholder has no definition, so a name that is merely waited for, or defined but not yet
// created, counts as absent here.
npa_name_link* npa_resource_exists(const char* name) {
  npa_name_link* link = npa_find_name_link(name);
  return link != nullptr && link->resource->definition != nullptr ? link : nullptr;
}

npa_resource* npa_find_defined_resource(const char* name) {
  npa_name_link* link = npa_resource_exists(name);
  return link != nullptr ? link->resource : nullptr;
}

// Each placeholder owns its node_lock, which npa_drain_placeholders deletes; the resources of a
// created node share one lock instead.
npa_resource* npa_new_placeholder() {
  auto* placeholder = tp::npa::take_record<npa_resource>(&npa_pools.resources);
  placeholder->node_lock = CoreMutex_Create(0, 0);
  NPA_CHECK(placeholder->node_lock != nullptr);
  placeholder->event_lock = npa_graph.event_lock;
  return placeholder;
}

// Stores the name pointer without copying it, so the string must live as long as the link. A new
// name gets a link, a placeholder is replaced, and a name that already leads to a created resource
// is fatal.
void npa_add_name_link(const char* name, npa_resource* resource) {
  NPA_CHECK(tp::npa::name_fits(name));
  NPA_CHECK(resource != nullptr);
  auto* link = tp::npa::take_record<npa_name_link>(&npa_pools.name_links);
  link->name = name;
  {
    CoreLockScope lock(npa_graph.lock);
    npa_name_link* found = npa_graph.name_list;
    while (found != nullptr && !tp::npa::names_equal(found->name, name)) found = found->next;
    if (found == nullptr) {
      link->resource = resource;
      push_front(&npa_graph.name_list, link);
    } else if (found->resource->definition != nullptr) {
      npa_log("\tFAILED resource \"%s\" already exists.Defined by node %s", name,
              found->resource->node->name);
      ERR_FATAL(nullptr);
    } else {
      // The swap happens under the lock, so a look-up meets either the placeholder or the created
      // resource and never misses the name. Events already waiting stay on the placeholder until
      // it is drained.
      link->resource = found->resource;
      found->resource = resource;
      push_front(&npa_graph.retired_list, link);
    }
  }
  if (resource->definition != nullptr) tell_subscribers(name);
}

// Takes one link per round because a callback may create another node, which retires more
// placeholders. The loop picks those up too, so one call can create a whole chain of waiting
// nodes.
void npa_drain_placeholders() {
  for (;;) {
    npa_name_link* link;
    {
      CoreLockScope lock(npa_graph.lock);
      link = npa_graph.retired_list;
      if (link == nullptr) return;
      npa_graph.retired_list = link->next;
      if (link->next != nullptr) link->next->prev = nullptr;
    }
    npa_resource* placeholder = link->resource;
    NPA_CHECK(placeholder->definition == nullptr);
    for (npa_event* event = placeholder->waiting_events; event != nullptr;) {
      NPA_CHECK((event->type & NPA_TRIGGER_TYPE_MASK) == NPA_TRIGGER_RESOURCE_AVAILABLE);
      // The event is freed after its callback, so its successor must be read first.
      npa_event* next = event->next;
      event->callback(event->context, 0, const_cast<char*>(link->name),
                      tp::npa::name_length(link->name));
      CorePool_Free(&npa_pools.records, event);
      event = next;
    }
    CoreMutex_Delete(placeholder->node_lock);
    CorePool_Free(&npa_pools.resources, placeholder);
    CorePool_Free(&npa_pools.name_links, link);
  }
}

void npa_resources_available_cb(const char* name, npa_callback callback, void* context) {
  NPA_CHECK(name != nullptr && callback != nullptr);
  {
    // The look-up and the queueing share one lock scope. Otherwise another thread could replace
    // the placeholder in between, and the event would miss the creation it waits for.
    CoreLockScope lock(npa_graph.lock);
    npa_name_link* link = npa_find_name_link(name);
    if (link == nullptr || link->resource->definition == nullptr) {
      if (link == nullptr) npa_add_name_link(name, npa_new_placeholder());
      NPA_CHECK(npa_new_event(name, "Resource Available Callback", NPA_TRIGGER_RESOURCE_AVAILABLE,
                              callback, context) != nullptr);
      return;
    }
  }
  // Reached when the resource already exists: the callback runs on the calling thread, after this
  // function has released the lock.
  callback(context, 0, const_cast<char*>(name), tp::npa::name_length(name));
}
