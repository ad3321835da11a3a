// The page's own presence on a discovery server, spoken as a client speaks
// it: an Ed25519 key made with WebCrypto, "register", the challenge nonce's
// bytes signed with that key, pongs, and every signal of page.js relayed
// through the server in both directions; the "contactRequest" command asks a
// peer through the server as a client asks. joinDiscovery resolves with the
// peer ID once the server's map lists it, i.e. once it may relay.
(() => {
  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const unhex = (text) => new Uint8Array((text.match(/../g) || []).map((h) => parseInt(h, 16)));

  window.joinDiscovery = async (url) => {
    const keys = await crypto.subtle.generateKey({ name: 'Ed25519' }, false, ['sign', 'verify']);
    const peerId = hex(new Uint8Array(await crypto.subtle.exportKey('raw', keys.publicKey)));
    const ws = new WebSocket(url);
    const send = (message) => ws.send(JSON.stringify(message));
    window.sendSignal = (to, payload) => send({ type: 'signal', targetPeerId: to, payload });
    window.extraCommands.contactRequest = async (c) => {
      send({ type: 'contact-request', targetPeerId: c.peer, displayName: c.name });
      window.emitEvent({ ev: 'done', cmd: 'contactRequest' });
    };
    return new Promise((resolve, reject) => {
      let listed = false;
      ws.onopen = () => send({ type: 'register', peerId, displayName: 'page peer', deviceId: crypto.randomUUID() });
      ws.onerror = () => reject(new Error('discovery socket failed'));
      ws.onclose = () => { if (!listed) reject(new Error('discovery socket closed')); };
      ws.onmessage = async (e) => {
        const m = JSON.parse(e.data);
        if (m.type === 'challenge') {
          const signature = await crypto.subtle.sign('Ed25519', keys.privateKey, unhex(m.nonce));
          send({ type: 'challenge-response', signature: hex(new Uint8Array(signature)) });
        } else if (m.type === 'ping') {
          send({ type: 'pong' });
        } else if (m.type === 'network-map') {
          if (!listed && m.topology.peers.some((p) => p.peerId === peerId)) {
            listed = true;
            resolve(peerId);
          }
        } else if (m.type === 'signal') {
          window.handleCommand({ cmd: 'signal', peer: m.fromPeerId, payload: m.payload });
        } else if (m.type === 'error') {
          window.emitEvent({ ev: 'error', error: 'discovery: ' + m.message });
        }
      };
    });
  };
})();
