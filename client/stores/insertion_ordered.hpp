// InsertionOrdered<V>: a map that remembers insertion order and can be
// bounded, dropping its oldest-inserted entries when it grows past the bound.
// The message store's deleted and sent IDs and its plaintext cache are this
// (sets use std::monostate as value). Re-inserting a present key keeps its
// place, as a JavaScript Map or Set does. Each key is held once, in place
// when it is short (message IDs are), and the index views it.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "client/stores/small_text.hpp"

namespace tessaryn::client {

template <class V>
class InsertionOrdered {
 public:
  explicit InsertionOrdered(std::optional<std::size_t> bound = std::nullopt) : bound_(bound) {}

  // Inserts or updates; then trims to the bound.
  void put(std::string_view key, V value = V{}) {
    putUnbounded(key, std::move(value));
    trim();
  }
  // Inserts or updates without trimming (bulk loads that were pruned before).
  void putUnbounded(std::string_view key, V value = V{}) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      return;
    }
    order_.emplace_back(key, std::move(value));
    index_.emplace(order_.back().first.view(), std::prev(order_.end()));
  }

  bool contains(std::string_view key) const { return index_.contains(key); }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  bool erase(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    const auto entry = it->second;  // holds the key the index views: goes last
    index_.erase(it);
    order_.erase(entry);
    return true;
  }
  void clear() {
    index_.clear();
    order_.clear();
  }
  std::size_t size() const { return order_.size(); }

  // Oldest first.
  auto begin() const { return order_.begin(); }
  auto end() const { return order_.end(); }

 private:
  void trim() {
    if (!bound_) return;
    while (order_.size() > *bound_) {
      index_.erase(order_.front().first.view());
      order_.pop_front();
    }
  }

  std::optional<std::size_t> bound_;
  std::list<std::pair<SmallText, V>> order_;
  std::unordered_map<std::string_view, typename std::list<std::pair<SmallText, V>>::iterator> index_;
};

using InsertionOrderedSet = InsertionOrdered<std::monostate>;

}  // namespace tessaryn::client
