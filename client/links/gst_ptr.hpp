// Owning handles for the GLib, GObject and GStreamer values the link layer
// holds: one unique_ptr flavour per release function, so no bare unref is
// scattered through the link code.
#pragma once

#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

namespace tessaryn::client {

template <class T, auto Release>
struct Releaser {
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<T, Release>>;

inline void release_gst_object(gpointer p) { gst_object_unref(p); }
inline void release_gobject(gpointer p) { g_object_unref(p); }
inline void release_source(GSource* s) {
  g_source_destroy(s);
  g_source_unref(s);
}

template <class T>
using GstPtr = Owned<T, release_gst_object>;

template <class T>
using GObjectPtr = Owned<T, release_gobject>;

using PromisePtr = Owned<GstPromise, gst_promise_unref>;
using StructurePtr = Owned<GstStructure, gst_structure_free>;
using SessionDescriptionPtr = Owned<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;
using SdpMessagePtr = Owned<GstSDPMessage, gst_sdp_message_free>;
using GErrorPtr = Owned<GError, g_error_free>;
using GCharPtr = Owned<gchar, g_free>;
using GSourcePtr = Owned<GSource, release_source>;
using CapsPtr = Owned<GstCaps, gst_caps_unref>;

}  // namespace tessaryn::client
