// GObjectRef<T>: an owning, copyable reference to a GObject. Copies take a
// reference, destruction drops one, so no bare g_object_unref is needed.
#pragma once

#include <glib-object.h>

#include <utility>

namespace tessaryn {

template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller already owns (a *_new result).
  static GObjectRef adopt(T* object) { return GObjectRef(object); }
  // Takes a new reference to an object owned elsewhere.
  static GObjectRef share(T* object) {
    return GObjectRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }

  GObjectRef(const GObjectRef& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectRef() {
    if (object_) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const GObjectRef& other) const { return object_ == other.object_; }

 private:
  explicit GObjectRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace tessaryn
