// Calls on the page peer's link, spoken as an engine speaks them on the
// channel: "call-offer" with its media type, "call-answer" accepted, and
// "call-end". The callee adds its media before it accepts; the caller then
// renegotiates the same connection with both sides' tracks. The microphone
// and camera are Chromium's fake devices. The page answers every call.
(() => {
  const emit = (e) => window.emitEvent(e);
  let caller = null;  // the peer this page called, which it renegotiates with
  const sendCall = (message) => window.link.dc().send(JSON.stringify({ v: 1, ...message }));
  async function addMedia(mediaType) {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: mediaType === 'video' });
    for (const track of stream.getTracks()) window.link.pc().addTrack(track, stream);
  }
  // Counters of the media on the connection, by kind.
  async function media() {
    const out = { audioPacketsReceived: 0, videoFramesDecoded: 0, audioPacketsSent: 0, videoPacketsSent: 0 };
    const stats = await window.link.pc().getStats();
    stats.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio') out.audioPacketsReceived += s.packetsReceived || 0;
      if (s.type === 'inbound-rtp' && s.kind === 'video') out.videoFramesDecoded += s.framesDecoded || 0;
      if (s.type === 'outbound-rtp' && s.kind === 'audio') out.audioPacketsSent += s.packetsSent || 0;
      if (s.type === 'outbound-rtp' && s.kind === 'video') out.videoPacketsSent += s.packetsSent || 0;
    });
    return out;
  }
  window.onLinkText = (text) => {
    let message;
    try { message = JSON.parse(text); } catch (e) { return; }
    if (message.type === 'call-offer') {
      emit({ ev: 'call-offer', mediaType: message.mediaType });
      window.handleCommand({ cmd: 'accept-call', mediaType: message.mediaType });
    } else if (message.type === 'call-answer') {
      emit({ ev: 'call-answer', accepted: message.accepted });
      if (message.accepted && caller) window.handleCommand({ cmd: 'renegotiate' });
    } else if (message.type === 'call-end') {
      emit({ ev: 'call-end' });
    }
  };
  window.extraCommands = {
    call: async (c) => {
      caller = c.peer;
      await addMedia(c.mediaType);
      sendCall({ type: 'call-offer', mediaType: c.mediaType });
      emit({ ev: 'done', cmd: 'call' });
    },
    'accept-call': async (c) => {
      await addMedia(c.mediaType);
      sendCall({ type: 'call-answer', accepted: true });
    },
    renegotiate: () => window.link.describe(caller, 'offer'),
    'end-call': async () => {
      sendCall({ type: 'call-end' });
      emit({ ev: 'done', cmd: 'end-call' });
    },
    media: async () => emit({ ev: 'media', ...(await media()) }),
  };
})();
