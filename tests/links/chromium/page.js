// The page side of page_peer.js: one RTCPeerConnection with one ordered
// "data" channel, numbered test texts as tessaryn-link-peer makes them, and
// a bulk sender held at a 4 MiB low-water mark.
(() => {
  const LOW_WATER = 4 << 20;
  const nowUs = () => Math.round((performance.timeOrigin + performance.now()) * 1000);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const emit = (e) => window.emitEvent(e);
  // Through the discovery relay once discovery.js joined one, else to the driver.
  const signal = (to, payload) => (window.sendSignal ? window.sendSignal(to, payload) : emit({ ev: 'signal', to, payload }));
  let pc = null;
  let dc = null;
  let inbox;

  function testText(n, size) {
    if (size < 22) return '1'.repeat(size);
    const head = '{"n":"' + String(n % 10000000).padStart(7, '0') + '","p":"';
    return head + String.fromCharCode(97 + (n % 26)).repeat(size - head.length - 2) + '"}';
  }
  function checkText(t) {
    if (t.length < 22) return { intact: /^1*$/.test(t), n: null };
    const m = /^\{"n":"(\d{7})","p":"/.exec(t);
    if (!m || !t.endsWith('"}')) return { intact: false, n: null };
    const n = +m[1];
    const fill = t.slice(m[0].length, t.length - 2);
    const c = String.fromCharCode(97 + (n % 26));
    return { intact: fill === c.repeat(fill.length), n };
  }
  const resetInbox = () => { inbox = { count: 0, bytes: 0, intact: true, inOrder: true, firstUs: 0, lastUs: 0, sizes: [], target: 0 }; };
  resetInbox();
  function reportIfDone() {
    if (!inbox.target || inbox.count < inbox.target) return;
    const { target, ...report } = inbox;
    emit({ ev: 'received', ...report });
    resetInbox();
  }
  function take(text) {
    const t = nowUs();
    if (!inbox.count) inbox.firstUs = t;
    inbox.lastUs = t;
    const check = checkText(text);
    inbox.intact = inbox.intact && check.intact;
    if (check.n !== null && check.n !== inbox.count % 10000000) inbox.inOrder = false;
    if (inbox.sizes.length < 100) inbox.sizes.push(new TextEncoder().encode(text).length);
    inbox.count += 1;
    inbox.bytes += text.length;
    reportIfDone();
  }
  // Only candidates on addresses the driver allows are signaled.
  function isAllowed(candidate) {
    const fields = candidate.split(' ');
    return fields.length > 4 && (window.allowedAddresses || []).includes(fields[4].toLowerCase());
  }
  function connection(peer) {
    if (pc) return pc;
    pc = new RTCPeerConnection({ iceServers: [] });
    pc.onicecandidate = (e) => {
      if (!e.candidate || !e.candidate.candidate || !isAllowed(e.candidate.candidate)) return;
      signal(peer, { type: 'ice-candidate', candidate: e.candidate.candidate,
        sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex });
    };
    pc.ondatachannel = (e) => adopt(e.channel, peer);
    return pc;
  }
  function adopt(channel, peer) {
    dc = channel;
    dc.onopen = () => emit({ ev: 'open', peer });
    dc.onclose = () => emit({ ev: 'close', peer, reason: null });
    dc.onmessage = (e) => {
      if (window.onLinkText) window.onLinkText(e.data);
      take(e.data);
    };
    if (dc.readyState === 'open') emit({ ev: 'open', peer });
  }
  async function describe(peer, kind) {
    const d = kind === 'offer' ? await pc.createOffer() : await pc.createAnswer();
    await pc.setLocalDescription(d);
    signal(peer, { type: kind, sdp: pc.localDescription.sdp });
  }
  async function bulk(c) {
    const startUs = nowUs();
    let peak = 0;
    for (let i = 0; i < c.count; i++) {
      if (c.lowWater !== false && dc.bufferedAmount > LOW_WATER) {
        dc.bufferedAmountLowThreshold = LOW_WATER;
        await new Promise((resolve) => { dc.onbufferedamountlow = resolve; });
      }
      dc.send(testText(i, c.size));
      peak = Math.max(peak, dc.bufferedAmount);
      if (c.pauseEvery && c.pauseMs && (i + 1) % c.pauseEvery === 0 && i + 1 < c.count) await sleep(c.pauseMs);
    }
    emit({ ev: 'done', cmd: 'bulk', ok: true, startUs, endUs: nowUs(), peakBuffered: peak });
  }
  // For call.js: the connection, the channel, a new description to send, and
  // the candidate filter for a connection of its own.
  window.link = { pc: () => pc, dc: () => dc, describe, isAllowed };
  // Commands run one after another, as the stdio peer applies its lines in order.
  let chain = Promise.resolve();
  window.handleCommand = (c) => {
    chain = chain.then(() => run(c)).catch((e) => emit({ ev: 'error', error: String(e) }));
    return null;
  };
  async function run(c) {
    if (c.cmd === 'offer') {
      connection(c.peer);
      adopt(pc.createDataChannel('data', { ordered: true }), c.peer);
      await describe(c.peer, 'offer');
      emit({ ev: 'done', cmd: 'offer', ok: true });
    } else if (c.cmd === 'signal') {
      connection(c.peer);
      const p = c.payload;
      if (p.type === 'offer') {
        await pc.setRemoteDescription({ type: 'offer', sdp: p.sdp });
        await describe(c.peer, 'answer');
      } else if (p.type === 'answer') {
        await pc.setRemoteDescription({ type: 'answer', sdp: p.sdp });
      } else if (p.type === 'ice-candidate' && p.candidate) {
        await pc.addIceCandidate({ candidate: p.candidate, sdpMid: p.sdpMid, sdpMLineIndex: p.sdpMLineIndex });
      }
    } else if (c.cmd === 'send') {
      const results = c.sizes.map((size, n) => {
        if (!dc || dc.readyState !== 'open') return false;
        try { dc.send(testText(n, size)); return true; } catch (e) { return false; }
      });
      emit({ ev: 'done', cmd: 'send', results });
    } else if (c.cmd === 'bulk') {
      await bulk(c);
    } else if (c.cmd === 'expect') {
      inbox.target = c.count;
      reportIfDone();
    } else if (c.cmd === 'close') {
      if (pc) pc.close();
      emit({ ev: 'done', cmd: 'close' });
    } else if (window.extraCommands && window.extraCommands[c.cmd]) {
      await window.extraCommands[c.cmd](c);
    } else {
      emit({ ev: 'error', error: 'unknown command' });
    }
  }
})();
