// Calls on the page peer's link, spoken as an engine speaks them on the
// channel: "call-offer" with its media type, "call-answer" accepted, and
// "call-end". The callee adds its media before it accepts; the caller then
// renegotiates the same connection with both sides' tracks. The microphone
// and camera are Chromium's fake devices. The page answers every call.
// After the "bot" command the page is a bot: it says so in its presence,
// accepts calls without touching the link, and answers the caller's
// "voice-sdp" offer on a voice connection of its own, which it keeps until
// the next offer so that the caller's hang-up shows as its sound stopping.
(() => {
  const emit = (e) => window.emitEvent(e);
  let caller = null;  // the peer this page called, which it renegotiates with
  let isBot = false;
  let voice = null;  // the bot's voice connection
  const sendCall = (message) => window.link.dc().send(JSON.stringify({ v: 1, ...message }));
  async function addMedia(mediaType) {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: mediaType === 'video' });
    for (const track of stream.getTracks()) window.link.pc().addTrack(track, stream);
  }
  // Counters of the media on a connection, by kind.
  async function media(pc, prefix = '') {
    const out = {};
    const add = (name, n) => { out[prefix + name] = (out[prefix + name] || 0) + (n || 0); };
    for (const name of ['audioPacketsReceived', 'videoFramesDecoded', 'audioPacketsSent', 'videoPacketsSent']) add(name, 0);
    if (!pc) return out;
    const stats = await pc.getStats();
    stats.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio') add('audioPacketsReceived', s.packetsReceived);
      if (s.type === 'inbound-rtp' && s.kind === 'video') add('videoFramesDecoded', s.framesDecoded);
      if (s.type === 'outbound-rtp' && s.kind === 'audio') add('audioPacketsSent', s.packetsSent);
      if (s.type === 'outbound-rtp' && s.kind === 'video') add('videoPacketsSent', s.packetsSent);
    });
    return out;
  }
  async function answerVoice(sdp) {
    if (voice) voice.close();
    voice = new RTCPeerConnection({ iceServers: [] });
    voice.onicecandidate = (e) => {
      if (!e.candidate || !e.candidate.candidate || !window.link.isAllowed(e.candidate.candidate)) return;
      sendCall({ type: 'voice-ice', candidate: e.candidate.candidate, mid: e.candidate.sdpMid });
    };
    voice.onconnectionstatechange = () => emit({ ev: 'voice-state', state: voice.connectionState });
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    for (const track of stream.getTracks()) voice.addTrack(track, stream);
    await voice.setRemoteDescription({ type: 'offer', sdp });
    await voice.setLocalDescription(await voice.createAnswer());
    sendCall({ type: 'voice-sdp', sdp: voice.localDescription.sdp, sdpType: 'answer' });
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
    } else if (message.type === 'voice-sdp' || message.type === 'voice-ice') {
      // Through the command chain, so candidates wait for the offer before them.
      window.handleCommand({ cmd: message.type, message });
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
      if (!isBot) await addMedia(c.mediaType);
      sendCall({ type: 'call-answer', accepted: true });
    },
    renegotiate: () => window.link.describe(caller, 'offer'),
    'end-call': async () => {
      sendCall({ type: 'call-end' });
      emit({ ev: 'done', cmd: 'end-call' });
    },
    bot: async () => {
      isBot = true;
      sendCall({ type: 'presence', status: 'online', isBot: true });
      emit({ ev: 'done', cmd: 'bot' });
    },
    'voice-sdp': async ({ message }) => {
      if (message.sdpType === 'offer') await answerVoice(message.sdp);
    },
    'voice-ice': async ({ message }) => {
      if (voice && message.candidate) await voice.addIceCandidate({ candidate: message.candidate, sdpMid: message.mid });
    },
    media: async () => emit({ ev: 'media', ...(await media(window.link.pc())), ...(await media(voice, 'voice.')) }),
  };
})();
