// Owning handles for the GStreamer values the link layer holds, beside the
// GLib and GObject ones of client/runtime/glib_ptr.hpp: one unique_ptr
// flavour per release function, so no bare unref is scattered through the
// link code.
#pragma once

#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "client/runtime/glib_ptr.hpp"

namespace tessaryn::client {

inline void release_gst_object(gpointer p) { gst_object_unref(p); }

template <class T>
using GstPtr = Owned<T, release_gst_object>;

using PromisePtr = Owned<GstPromise, gst_promise_unref>;
using StructurePtr = Owned<GstStructure, gst_structure_free>;
using SessionDescriptionPtr = Owned<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;
using SdpMessagePtr = Owned<GstSDPMessage, gst_sdp_message_free>;
using CapsPtr = Owned<GstCaps, gst_caps_unref>;

}  // namespace tessaryn::client
