// Intrusive doubly linked lists with head, tail and count, as the wex
// frameworks keep their services, clients and transactions.
//
// A record takes part in one list per wex_link member; the list never
// allocates and never locks: the owner's lock guards it.  A record is in at
// most one list per link at a time.
#pragma once

#include <cstdint>

template <typename T>
struct wex_link {
  T* prev;
  T* next;
};

template <typename T, wex_link<T> T::*Link>
struct wex_list {
  T* head = nullptr;
  T* tail = nullptr;
  uint32_t count = 0;

  void push_back(T* item) {
    wex_link<T>& link = item->*Link;
    link.prev = tail;
    link.next = nullptr;
    if (tail != nullptr) {
      (tail->*Link).next = item;
    } else {
      head = item;
    }
    tail = item;
    ++count;
  }

  // |item| must be in this list.
  void remove(T* item) {
    wex_link<T>& link = item->*Link;
    if (link.prev != nullptr) {
      (link.prev->*Link).next = link.next;
    } else {
      head = link.next;
    }
    if (link.next != nullptr) {
      (link.next->*Link).prev = link.prev;
    } else {
      tail = link.prev;
    }
    link.prev = nullptr;
    link.next = nullptr;
    --count;
  }

  // Removes and returns the first record, or null when empty.
  T* pop_front() {
    T* item = head;
    if (item != nullptr) remove(item);
    return item;
  }

  static T* next(const T* item) { return (item->*Link).next; }

  // The first record for which |match| is true, or null.
  template <typename Match>
  T* find(Match match) const {
    for (T* item = head; item != nullptr; item = next(item)) {
      if (match(item)) return item;
    }
    return nullptr;
  }
};
