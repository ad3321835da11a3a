// Owning handles for the GLib and GObject values the client and the shell
// hold: GObjectRef, a copyable reference to a GObject, and one unique_ptr
// flavour per release function for the plain GLib values. Every layer that
// holds such values (links, discovery, the shell) uses these, so no bare
// g_object_unref or g_free is scattered through the code.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace tessaryn::client {

template <class T, auto Release>
struct Releaser {
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<T, Release>>;

inline void release_source(GSource* s) {
  g_source_destroy(s);
  g_source_unref(s);
}

using GErrorPtr = Owned<GError, g_error_free>;
using GCharPtr = Owned<gchar, g_free>;
using GSourcePtr = Owned<GSource, release_source>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;

// Copies take a reference, destruction drops one.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller already owns (a *_new result, a
  // "transfer full" out-value).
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

}  // namespace tessaryn::client
