// The tests' driver of the npm registry's onvif client (the one Node-RED
// and Homebridge use): node onvif_client.js '{"host", "port", "user",
// "password", "steps": [...]}' runs the steps on one device and prints one
// JSON object with what each step saw. "discover" probes the network instead.
'use strict';
const onvif = require('onvif');

const job = JSON.parse(process.argv[2]);
const out = {};
const call = (cam, name, ...args) =>
  new Promise((resolve, reject) => cam[name](...args, (err, value) => (err ? reject(err) : resolve(value))));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const steps = {
  async info(cam) {
    out.info = await call(cam, 'getDeviceInformation');
    const interfaces = await call(cam, 'getNetworkInterfaces');
    out.mac = interfaces[0].info.hwAddress;
    out.profiles = [];
    out.streams = {};
    for (const p of cam.profiles) {
      const token = p.$.token;
      const v = p.videoEncoderConfiguration;
      out.profiles.push({ token, encoding: v.encoding, width: v.resolution.width, height: v.resolution.height });
      out.streams[token] = (await call(cam, 'getStreamUri', { protocol: 'RTSP', profileToken: token })).uri;
    }
    out.snapshot = (await call(cam, 'getSnapshotUri', { profileToken: cam.profiles[0].$.token })).uri;
  },
  async move(cam, step) {
    await call(cam, 'continuousMove', { x: step.x || 0, y: step.y || 0, zoom: step.zoom || 0 });
    await sleep(step.ms || 1000);
    await call(cam, 'stop', {});
    out.moved = true;
  },
  async events(cam, step) {
    await call(cam, 'createPullPointSubscription');
    out.events = [];
    const until = Date.now() + (step.ms || 5000);
    while (Date.now() < until && out.events.length < (step.count || 1) + 2) {
      const r = await call(cam, 'pullMessages', { timeout: 'PT1S', messageLimit: 10 });
      const list = r && r.notificationMessage ? [].concat(r.notificationMessage) : [];
      for (const m of list) {
        const msg = m.message.message;
        const data = msg.data && msg.data.simpleItem ? [].concat(msg.data.simpleItem)[0].$ : {};
        out.events.push({ topic: m.topic._, operation: msg.$.PropertyOperation, name: data.Name, value: data.Value });
      }
      if (out.events.some((e) => e.operation === 'Changed')) break;
    }
  },
  async imaging(cam, step) {
    out.before = await call(cam, 'getImagingSettings', {});
    await call(cam, 'setImagingSettings', { brightness: step.brightness });
    out.after = await call(cam, 'getImagingSettings', {});
  },
};

async function main() {
  if (job.steps[0].name === 'discover') {
    const found = await new Promise((resolve) => {
      onvif.Discovery.probe({ timeout: job.steps[0].ms || 3000, resolve: false }, (err, cams) => resolve(cams || []));
    });
    out.found = found.map((m) => ({
      urn: m.probeMatches.probeMatch.endpointReference.address,
      xaddrs: m.probeMatches.probeMatch.XAddrs,
      scopes: m.probeMatches.probeMatch.scopes,
    }));
    return;
  }
  const cam = await new Promise((resolve, reject) => {
    const c = new onvif.Cam({ hostname: job.host, port: job.port, username: job.user, password: job.password, timeout: 10000 },
      (err) => (err ? reject(err) : resolve(c)));
  });
  for (const step of job.steps) await steps[step.name](cam, step);
}

main().then(
  () => { console.log(JSON.stringify(out)); process.exit(0); },
  (err) => { out.error = String(err && err.message ? err.message : err); console.log(JSON.stringify(out)); process.exit(1); });
