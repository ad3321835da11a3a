// A browser peer with the stdio line protocol of tessaryn-link-peer: node
// reads commands on stdin, a headless Debian chromium page runs them on its
// own RTCPeerConnection, and the page's events come back on stdout.
// Chromium gathers no loopback candidates, only ones on this machine's
// interface addresses; none are signaled unless --own-addresses is given, so
// against a loopback-only peer the page reaches it on 127.0.0.1 and traffic
// stays inside this machine either way. With --discovery the page makes its
// own identity, joins that discovery server and signals through its relay;
// "ready" then names the page's peer ID. call.js adds the call messages, with
// Chromium's fake microphone and camera as the page's media.
//   node page_peer.js [--own-addresses] (--id PEER_ID | --discovery WS_URL)
const path = require('path');
const readline = require('readline');
const os = require('os');
const { chromium } = require('playwright-core');

function allowedAddresses() {
  const allowed = new Set(['127.0.0.1', '::1']);
  if (!process.argv.includes('--own-addresses')) return [...allowed];
  for (const list of Object.values(os.networkInterfaces()))
    for (const a of list) allowed.add(a.address.split('%')[0].toLowerCase());
  return [...allowed];
}

function optionValue(name) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
}

const out = (event) => process.stdout.write(JSON.stringify(event) + '\n');

async function main() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      // The page's origin comes from a route, not an address, so Chromium would
      // take it for a public one and refuse its socket to the loopback server.
      '--disable-features=WebRtcHideLocalIpsWithMdns,LocalNetworkAccessChecks'],
  });
  const page = await browser.newPage();
  page.on('pageerror', (e) => out({ ev: 'error', error: 'page: ' + e.message }));
  await page.exposeFunction('emitEvent', (event) => out(event));
  // A loopback http origin is a secure context (WebCrypto needs one); the
  // route answers it from here, so no request leaves the browser.
  const origin = 'http://127.0.0.1/peer';
  await page.route(origin, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>peer</title>' }));
  await page.goto(origin);
  await page.evaluate((list) => { window.allowedAddresses = list; }, allowedAddresses());
  await page.addScriptTag({ path: path.join(__dirname, 'page.js') });
  await page.addScriptTag({ path: path.join(__dirname, 'call.js') });
  let quitting = false;
  const quit = async () => {
    if (quitting) return;
    quitting = true;
    out({ ev: 'bye' });
    await browser.close().catch(() => {});
    process.exit(0);
  };
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    let cmd;
    try { cmd = JSON.parse(line); } catch (e) { out({ ev: 'error', error: 'not a JSON object' }); return; }
    if (cmd.cmd === 'quit') { quit(); return; }
    page.evaluate((c) => window.handleCommand(c), cmd).catch((e) => out({ ev: 'error', error: String(e) }));
  });
  lines.on('close', quit);
  const discoveryUrl = optionValue('--discovery');
  if (!discoveryUrl) {
    out({ ev: 'ready' });
    return;
  }
  await page.addScriptTag({ path: path.join(__dirname, 'discovery.js') });
  out({ ev: 'ready', peerId: await page.evaluate((url) => window.joinDiscovery(url), discoveryUrl) });
}

main().catch((e) => { out({ ev: 'error', error: String(e) }); process.exit(1); });
