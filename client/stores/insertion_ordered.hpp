// InsertionOrdered<V>: a map that remembers insertion order and can be
// bounded, dropping its oldest-inserted entries when it grows past the bound.
// The message store's deleted and sent IDs and its plaintext cache are this
// (sets use std::monostate as value). Re-inserting a present key keeps its
// place, as a JavaScript Map or Set does.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

namespace tessaryn::client {

template <class V>
class InsertionOrdered {
 public:
  explicit InsertionOrdered(std::optional<std::size_t> bound = std::nullopt) : bound_(bound) {}

  // Inserts or updates; then trims to the bound.
  void put(const std::string& key, V value = V{}) {
    putUnbounded(key, std::move(value));
    trim();
  }
  // Inserts or updates without trimming (bulk loads that were pruned before).
  void putUnbounded(const std::string& key, V value = V{}) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      return;
    }
    order_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(order_.end()));
  }

  bool contains(const std::string& key) const { return index_.contains(key); }
  const V* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  V* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  bool erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    order_.erase(it->second);
    index_.erase(it);
    return true;
  }
  void clear() {
    order_.clear();
    index_.clear();
  }
  std::size_t size() const { return order_.size(); }

  // Oldest first.
  auto begin() const { return order_.begin(); }
  auto end() const { return order_.end(); }

 private:
  void trim() {
    if (!bound_) return;
    while (order_.size() > *bound_) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
  }

  std::optional<std::size_t> bound_;
  std::list<std::pair<std::string, V>> order_;
  std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> index_;
};

using InsertionOrderedSet = InsertionOrdered<std::monostate>;

}  // namespace tessaryn::client
