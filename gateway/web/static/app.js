// vsgate's console: one page, views chosen by the location's hash.
//   #/                      live grid
//   #/camera/NAME           one camera: large view, settings, PTZ, RS485, motion regions, events
//   #/events                live events of every camera
//   #/recordings[/NAME]     timelines of the stored segments
// Everything goes through the same HTTP API a script would use; changes
// carry the session's CSRF token in a header.
"use strict";

const state = { session: null, cameras: [], schema: null, timers: [], streams: [], generation: 0 };

// A browser keeps about six connections to one server: beyond this many
// tiles the grid fetches one picture at a time instead of holding a stream
// per tile (also with ?poll in the address).
const MAX_STREAMS = 4;

// ---------------------------------------------------------------- helpers

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") node.className = v;
    else if (k.startsWith("on")) node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined) continue;
    node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return node;
}

const enc = encodeURIComponent;

class ApiError extends Error {
  constructor(status, body) {
    super((body && body.error) || `HTTP ${status}`);
    this.status = status;
    this.code = body && body.code;
  }
}

async function api(method, path, body) {
  const headers = { "X-Requested-With": "vsgate-console" };
  if (method !== "GET" && state.session) headers["X-CSRF-Token"] = state.session.csrf;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const res = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body),
                                  credentials: "same-origin" });
  let data = null;
  const type = res.headers.get("Content-Type") || "";
  if (type.includes("json")) data = await res.json().catch(() => null);
  if (res.status === 401) { showLogin(); throw new ApiError(401, data); }
  if (!res.ok) throw new ApiError(res.status, data);
  return data;
}

function errorText(e) {
  return e.code ? `${e.message} (code ${e.code})` : e.message;
}

function every(ms, fn) {
  fn();
  state.timers.push(setInterval(fn, ms));
}

// Leaving a view stops its polling and its streams, so the server stops
// decoding pictures nobody watches.
function leaveView() {
  state.generation++;
  for (const t of state.timers) clearInterval(t);
  state.timers = [];
  for (const s of state.streams) s.close();
  state.streams = [];
  for (const img of document.querySelectorAll("img[data-live]")) img.src = "";
}

function liveUrl(name, width, fps) {
  return `/api/cameras/${enc(name)}/live.mjpeg?width=${width}&fps=${fps}`;
}

// The picture of `img` kept fresh one JPEG at a time, until the view changes.
async function pollPicture(img, name, width, fps) {
  const generation = state.generation;
  let after = 0, shown = null;
  while (generation === state.generation && img.isConnected) {
    const started = Date.now();
    try {
      const res = await fetch(`/api/cameras/${enc(name)}/live.jpg?width=${width}&after=${after}`,
                              { headers: { "X-Requested-With": "vsgate-console" }, credentials: "same-origin" });
      if (res.ok) {
        after = Number(res.headers.get("X-Picture-Sequence")) || 0;
        const url = URL.createObjectURL(await res.blob());
        img.src = url;
        if (shown) URL.revokeObjectURL(shown);
        shown = url;
      } else if (res.status === 401) { showLogin(); return; }
    } catch (e) { /* the next round tries again */ }
    await new Promise((r) => setTimeout(r, Math.max(100, 1000 / fps - (Date.now() - started))));
  }
  if (shown) URL.revokeObjectURL(shown);
}

function fmtTime(ms) {
  return new Date(ms).toLocaleString();
}

function stateBadge(s) {
  return el("span", { class: `state ${s}` }, s);
}

function rates(c) {
  const fps = c.counters ? c.counters.fps : 0;
  const kbit = c.counters ? c.counters.bit_rate / 1000 : 0;
  return `${fps.toFixed(1)} fps · ${Math.round(kbit)} kbit/s`;
}

// ---------------------------------------------------------------- live pictures

// A camera's live picture: WebRTC (H.264 with sound, muted until the
// button unmutes it) through the WHEP route, else MJPEG, saying why.
// `?mjpeg` in the address asks for MJPEG, `?poll` for one JPEG at a time.
function livePicture(name, width, fps, poll) {
  const box = el("div", { class: "live" });
  const note = el("div", { class: "live-note", hidden: true });
  const params = new URLSearchParams(location.search);
  const generation = state.generation;
  let session = null, fallen = false, lost = false;
  const showImage = (why) => {
    if (fallen) return;
    fallen = true;
    closeSession();
    const img = el("img", { alt: name, "data-live": "", src: poll ? undefined : liveUrl(name, width, fps) });
    box.replaceChildren(img, note);
    if (poll) pollPicture(img, name, width, fps);
    if (why) { note.hidden = false; note.textContent = `WebRTC: ${why}; showing MJPEG (no sound)`; }
  };
  const closeSession = () => {
    if (!session) return;
    const s = session;
    session = null;
    s.pc.close();
    if (s.location) {
      fetch(s.location, { method: "DELETE", keepalive: true, credentials: "same-origin",
                          headers: { "X-Requested-With": "vsgate-console", "X-CSRF-Token": state.session ? state.session.csrf : "" } })
        .catch(() => {});
    }
  };
  const start = async () => {
    const video = el("video", { muted: true, autoplay: true, playsinline: true, "data-webrtc": "" });
    video.muted = true;
    const sound = el("button", { type: "button", class: "sound", title: "Sound", onclick: (ev) => {
      ev.stopPropagation();
      video.muted = !video.muted;
      sound.textContent = video.muted ? "Unmute" : "Mute";
    } }, "Unmute");
    box.replaceChildren(video, sound, note);
    const pc = new RTCPeerConnection();
    session = { pc, location: null, video };
    video.pc = pc;  // for a look from the browser's tools
    const me = session;
    const stream = new MediaStream();
    pc.addTransceiver("video", { direction: "recvonly" });
    pc.addTransceiver("audio", { direction: "recvonly" });
    pc.ontrack = (e) => { stream.addTrack(e.track); video.srcObject = stream; };
    pc.onconnectionstatechange = () => {
      if (session === me && pc.connectionState === "failed") showImage("the connection failed");
    };
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise((resolve) => {
      if (pc.iceGatheringState === "complete") return resolve();
      pc.addEventListener("icegatheringstatechange", () => { if (pc.iceGatheringState === "complete") resolve(); });
      setTimeout(resolve, 2000);
    });
    const res = await fetch(`/api/cameras/${enc(name)}/whep`, { method: "POST", credentials: "same-origin",
      headers: { "Content-Type": "application/sdp", "X-Requested-With": "vsgate-console",
                 "X-CSRF-Token": state.session ? state.session.csrf : "" },
      body: pc.localDescription.sdp });
    if (res.status !== 201) {
      const body = await res.json().catch(() => null);
      throw new Error((body && body.error) || `HTTP ${res.status}`);
    }
    me.location = res.headers.get("Location");
    if (session !== me) { session = me; closeSession(); return; }
    await pc.setRemoteDescription({ type: "answer", sdp: await res.text() });
    // No picture within 10 s: the path is blocked somewhere.
    setTimeout(() => {
      if (session === me && !lost && video.getVideoPlaybackQuality().totalVideoFrames === 0)
        showImage("no picture arrived");
    }, 10000);
  };
  const begin = () => {
    if (params.has("mjpeg") || params.has("poll") || !window.RTCPeerConnection) { showImage(""); return; }
    start().catch((e) => { if (generation === state.generation) showImage(e.message); });
  };
  // Once the caller has put the box on the page (polling stops for a
  // picture that is not on it).
  setTimeout(() => { if (generation === state.generation) begin(); }, 0);
  state.streams.push({ close: closeSession });
  return {
    node: box,
    // The camera's state from the page's polling: a lost camera ends its
    // session (the server ends it too) and says so; back, it plays again.
    update(cameraState) {
      if (fallen) return;
      if (cameraState !== "streaming" && !lost) {
        lost = true;
        closeSession();
        note.hidden = false;
        note.textContent = `The camera is ${cameraState}: no live picture`;
      } else if (cameraState === "streaming" && lost) {
        lost = false;
        note.hidden = true;
        begin();
      }
    },
  };
}

// ---------------------------------------------------------------- session

async function loadSession() {
  const res = await fetch("/api/session", { credentials: "same-origin", headers: { "X-Requested-With": "vsgate-console" } });
  state.session = res.ok ? await res.json() : null;
  const who = document.getElementById("who");
  who.replaceChildren();
  if (state.session && state.session.user) {
    who.append(state.session.user, " ",
               el("button", { onclick: async () => { await api("POST", "/api/logout"); location.reload(); } }, "Log out"));
  }
  return state.session;
}

function showLogin(message) {
  leaveView();
  const error = el("p", { class: "error" }, message || "");
  const user = el("input", { name: "user", autocomplete: "username", required: true });
  const password = el("input", { name: "password", type: "password", autocomplete: "current-password", required: true });
  const form = el("form", { class: "login panel", onsubmit: async (ev) => {
    ev.preventDefault();
    const res = await fetch("/api/login", { method: "POST", credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-Requested-With": "vsgate-console",
                 "X-CSRF-Token": state.session ? state.session.csrf : "" },
      body: JSON.stringify({ user: user.value, password: password.value }) });
    if (res.status === 429) {
      // Too many failed logins from here or for this user: the server says how long to wait.
      error.textContent = "Too many failed logins: try again in " +
        (res.headers.get("Retry-After") || "a few") + " s.";
      return;
    }
    if (!res.ok) { error.textContent = "Wrong user name or password."; return; }
    await loadSession();
    route();
  } }, el("h2", {}, "Log in"), el("label", {}, "User", user), el("label", {}, "Password", password),
     el("button", { type: "submit" }, "Log in"), error);
  document.getElementById("view").replaceChildren(form);
  user.focus();
}

// ---------------------------------------------------------------- live grid

async function viewGrid(view) {
  const grid = el("div", { class: "grid", id: "grid" });
  view.replaceChildren(grid);
  const tiles = new Map();
  every(2000, async () => {
    const { cameras } = await api("GET", "/api/cameras");
    state.cameras = cameras;
    const poll = cameras.length > MAX_STREAMS || new URLSearchParams(location.search).has("poll");
    for (const c of cameras) {
      let tile = tiles.get(c.name);
      if (!tile) {
        const live = livePicture(c.name, 320, 5, poll);
        // A camera another gateway of the cluster serves opens in that gateway's console.
        const open = () => { if (c.member) location.href = `${c.url}/#/camera/${enc(c.name)}`; else location.hash = `#/camera/${enc(c.name)}`; };
        tile = el("div", { class: "tile", "data-camera": c.name, onclick: open },
          el("div", { class: "picture" }, live.node),
          el("div", { class: "caption" }, el("span", { class: "name" }, c.name), el("span", { class: "badge" }),
             el("span", { class: "rates" })));
        tile.live = live;
        tiles.set(c.name, tile);
        grid.append(tile);
      }
      tile.live.update(c.state);
      tile.querySelector(".badge").replaceChildren(stateBadge(c.state));
      tile.querySelector(".rates").textContent = (c.member ? `on ${c.member} · ` : "") + rates(c);
    }
    for (const [name, tile] of tiles) {
      if (!cameras.some((c) => c.name === name)) {
        const img = tile.querySelector("img");
        if (img) img.src = "";
        tile.live.update("removed");
        tile.remove();
        tiles.delete(name);
      }
    }
    if (cameras.length === 0) grid.replaceChildren(el("p", { class: "muted" }, "No cameras are configured."));
  });
}

// ---------------------------------------------------------------- camera page

async function viewCamera(view, name) {
  const status = el("div", { class: "row" });
  const live = livePicture(name, 800, 10, false);
  const picture = el("div", { class: "large" }, live.node);
  const regionsPanel = el("div", { class: "panel" }, el("h2", {}, "Motion regions"));
  const events = el("tbody");
  const left = el("div", {}, el("div", { class: "panel" }, el("h2", {}, name), status, picture), regionsPanel,
                  el("div", { class: "panel" }, el("h2", {}, "Last events"), el("table", {}, events)));
  const settings = el("div", { class: "panel settings" }, el("h2", {}, "Settings"), el("p", { class: "muted" }, "Loading…"));
  const right = el("div", {}, ptzPanel(name), rs485Panel(name), settings);
  view.replaceChildren(el("div", { class: "camera" }, left, right));

  every(2000, async () => {
    const c = await api("GET", `/api/cameras/${enc(name)}`);
    status.replaceChildren(stateBadge(c.state), el("span", { class: "rates" }, rates(c)),
                           el("a", { href: `#/recordings/${enc(name)}` }, "Recordings"),
                           el("a", { href: `/api/cameras/${enc(name)}/snapshot.jpg`, target: "_blank" }, "Snapshot"));
    live.update(c.state);
    picture.dataset.width = c.stream ? c.stream.width : 0;
    picture.dataset.height = c.stream ? c.stream.height : 0;
  });
  every(3000, async () => {
    const { events: list } = await api("GET", `/api/events?camera=${enc(name)}&limit=10`);
    events.replaceChildren(...list.map(eventRow));
  });
  motionRegions(regionsPanel, picture, name).catch((e) => regionsPanel.append(el("p", { class: "error" }, errorText(e))));
  settingsForm(settings, name).catch((e) => settings.replaceChildren(el("h2", {}, "Settings"),
                                                                      el("p", { class: "error" }, errorText(e))));
}

const PTZ_MOVES = [["", "up", ""], ["left", "stop", "right"], ["", "down", ""]];

function ptzPanel(name) {
  const answer = el("span", { class: "muted" });
  const pad = el("div", { class: "ptz" });
  for (const row of PTZ_MOVES) {
    for (const move of row) {
      if (!move) { pad.append(el("span")); continue; }
      pad.append(el("button", { type: "button", title: move, "data-ptz": move, onclick: async () => {
        try {
          await api("POST", `/api/cameras/${enc(name)}/ptz`, { request: `cgi-bin/ptz.cgi?move=${move}` });
          answer.className = "ok"; answer.textContent = `${move}: sent`;
        } catch (e) { answer.className = "error"; answer.textContent = errorText(e); }
      } }, { up: "▲", down: "▼", left: "◀", right: "▶", stop: "■" }[move]));
    }
  }
  const zoom = el("div", { class: "row" },
    ...["zoomin", "zoomout"].map((z) => el("button", { type: "button", onclick: async () => {
      try { await api("POST", `/api/cameras/${enc(name)}/ptz`, { request: `cgi-bin/ptz.cgi?move=${z}` }); answer.textContent = `${z}: sent`; }
      catch (e) { answer.className = "error"; answer.textContent = errorText(e); }
    } }, z === "zoomin" ? "Zoom +" : "Zoom −")));
  return el("div", { class: "panel" }, el("h2", {}, "Pan, tilt, zoom"), pad, zoom, answer);
}

function rs485Panel(name) {
  const input = el("input", { name: "rs485", placeholder: "hex bytes, e.g. 01a2ff", pattern: "\\s*([0-9A-Fa-f]{2}\\s*){1,128}", size: 24 });
  const log = el("div", { class: "muted", id: "rs485-answer" });
  const form = el("form", { onsubmit: async (ev) => {
    ev.preventDefault();
    const hex = input.value.replace(/\s+/g, "");
    log.className = "muted"; log.textContent = `sending ${hex}…`;
    try {
      const reply = await api("POST", `/api/cameras/${enc(name)}/rs485`, { hex, wait_ms: 2000 });
      log.className = "ok";
      log.textContent = reply.answer ? `sent ${hex}, answer ${reply.answer}` : `sent ${hex}, no answer within 2 s`;
    } catch (e) { log.className = "error"; log.textContent = errorText(e); }
  } }, el("div", { class: "row" }, input, el("button", { type: "submit" }, "Send")), log);
  return el("div", { class: "panel" }, el("h2", {}, "RS485"), form);
}

// The form follows the type library: one group per object, one field per
// property, drop-downs for enumerations, number fields with the range the
// library gives. Each field saves on its own and shows the device's answer.
async function settingsForm(panel, name) {
  if (!state.schema) state.schema = await api("GET", "/api/settings");
  const values = await api("GET", `/api/cameras/${enc(name)}/settings`);
  const groups = [];
  for (const object of state.schema.objects) {
    const fields = [];
    for (const p of object.properties) {
      if (!p.read || !p.type || p.type.kind === "object") continue;
      const current = values[object.name] ? values[object.name][p.name] : undefined;
      if (!p.index) { fields.push(settingField(name, object.name, p, current)); continue; }
      // An indexed property: one field per index the device answered for.
      for (const [index, value] of Object.entries(current && !current.error ? current : {}))
        fields.push(settingField(name, object.name, { ...p, name: `${p.name}[${index}]` }, value));
    }
    if (fields.length) groups.push(el("details", { "data-object": object.name }, el("summary", {}, object.name), ...fields));
  }
  panel.replaceChildren(el("h2", {}, "Settings"), ...groups);
  if (groups.length) groups[0].open = true;
}

function rangeOf(p) {
  if (p.range) return p.range;
  const m = /range\s+(-?\d+)\s*\.\.\s*(-?\d+)/.exec(p.doc || p.help || "");
  return m ? { min: Number(m[1]), max: Number(m[2]) } : null;
}

function settingField(camera, object, p, current) {
  const id = `${object}.${p.name}`;
  const failed = current && typeof current === "object" && current.error;
  const answer = el("span", { class: failed ? "answer error" : "answer muted" }, failed ? current.error : "");
  let input;
  const kind = p.type.kind;
  if (kind === "enum") {
    input = el("select", { name: id });
    for (const c of p.type.choices || []) input.append(el("option", { value: c.name }, c.name.replace(/^zel/, "")));
    if (!failed && current !== undefined) input.value = current;
  } else if (kind === "bool") {
    input = el("input", { name: id, type: "checkbox" });
    input.checked = current === true;
  } else if (kind === "short" || kind === "long") {
    const r = rangeOf(p);
    input = el("input", { name: id, type: "number", step: 1, min: r ? r.min : undefined, max: r ? r.max : undefined });
    if (!failed && current !== undefined) input.value = current;
  } else {
    input = el("input", { name: id, type: p.secret ? "password" : "text", maxlength: 127 });
    if (!failed && current !== undefined && !p.secret) input.value = current;
  }
  if (!p.write) input.disabled = true;
  const save = el("button", { type: "submit", disabled: !p.write }, "Save");
  const form = el("form", { class: "setting", "data-setting": id, onsubmit: async (ev) => {
    ev.preventDefault();
    if (input.reportValidity && !input.reportValidity()) return;
    let value = input.value;
    if (kind === "bool") value = input.checked;
    else if (kind === "short" || kind === "long") value = Number(input.value);
    answer.className = "answer muted"; answer.textContent = "saving…";
    try {
      await api("PUT", `/api/cameras/${enc(camera)}/settings/${enc(id)}`, { value });
      answer.className = "answer ok"; answer.textContent = "saved";
    } catch (e) { answer.className = "answer error"; answer.textContent = errorText(e); }
  } }, el("label", { for: id, title: p.doc || "" }, p.name), input, save, answer);
  input.id = id;
  return form;
}

// Ten regions over the picture, in the picture's own pixels: drag a region
// to move it, its corner to size it, empty space to draw the selected one.
async function motionRegions(panel, picture, name) {
  const layer = el("div", { class: "regions" });
  picture.append(layer);
  const answer = el("span", { class: "muted", id: "region-answer" });
  const select = el("select", { name: "region" });
  for (let i = 0; i < 10; i++) select.append(el("option", { value: i }, `Region ${i}`));
  const save = el("button", { type: "button" }, "Save region");
  panel.append(el("div", { class: "row" }, select, save, answer));
  const { regions } = await api("GET", `/api/cameras/${enc(name)}/motion-regions`);
  const boxes = [];
  const size = () => ({ w: Number(picture.dataset.width) || 352, h: Number(picture.dataset.height) || 288 });
  const scale = () => { const s = size(); return { x: layer.clientWidth / s.w, y: layer.clientHeight / s.h }; };
  const place = (i) => {
    const r = regions[i], box = boxes[i], k = scale();
    box.style.left = `${r.lx * k.x}px`; box.style.top = `${r.ly * k.y}px`;
    box.style.width = `${Math.max(0, r.rx - r.lx) * k.x}px`; box.style.height = `${Math.max(0, r.ry - r.ly) * k.y}px`;
    box.style.display = r.rx > r.lx && r.ry > r.ly ? "" : "none";
    box.classList.toggle("selected", String(i) === select.value);
  };
  const placeAll = () => regions.forEach((_, i) => place(i));
  const clamp = (v, hi) => Math.max(0, Math.min(hi, Math.round(v)));

  function drag(ev, i, how) {
    ev.preventDefault(); ev.stopPropagation();
    select.value = String(i);
    const k = scale(), s = size(), start = { ...regions[i] }, x0 = ev.clientX, y0 = ev.clientY;
    const box = layer.getBoundingClientRect();
    const move = (e) => {
      const dx = (e.clientX - x0) / k.x, dy = (e.clientY - y0) / k.y, r = regions[i];
      if (how === "move") {
        const w = start.rx - start.lx, h = start.ry - start.ly;
        r.lx = clamp(start.lx + dx, s.w - w); r.ly = clamp(start.ly + dy, s.h - h); r.rx = r.lx + w; r.ry = r.ly + h;
      } else if (how === "size") {
        r.rx = clamp(Math.max(start.lx + 1, start.rx + dx), s.w); r.ry = clamp(Math.max(start.ly + 1, start.ry + dy), s.h);
      } else {
        const ax = (x0 - box.left) / k.x, ay = (y0 - box.top) / k.y, bx = (e.clientX - box.left) / k.x, by = (e.clientY - box.top) / k.y;
        r.lx = clamp(Math.min(ax, bx), s.w); r.rx = clamp(Math.max(ax, bx), s.w);
        r.ly = clamp(Math.min(ay, by), s.h); r.ry = clamp(Math.max(ay, by), s.h);
      }
      placeAll();
      answer.className = "muted"; answer.textContent = `region ${i}: ${r.lx},${r.ly} – ${r.rx},${r.ry} (not saved)`;
    };
    const up = () => { window.removeEventListener("pointermove", move); window.removeEventListener("pointerup", up); };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }

  regions.forEach((r, i) => {
    const box = el("div", { class: "region", "data-region": i }, el("span", {}, i), el("div", { class: "handle" }));
    box.addEventListener("pointerdown", (ev) => drag(ev, i, ev.target.classList.contains("handle") ? "size" : "move"));
    boxes.push(box);
    layer.append(box);
  });
  layer.addEventListener("pointerdown", (ev) => { if (ev.target === layer) drag(ev, Number(select.value), "draw"); });
  select.addEventListener("change", placeAll);
  save.addEventListener("click", async () => {
    const i = Number(select.value), r = regions[i];
    try {
      await api("PUT", `/api/cameras/${enc(name)}/motion-regions/${i}`, r);
      answer.className = "ok"; answer.textContent = `region ${i} saved`;
    } catch (e) { answer.className = "error"; answer.textContent = errorText(e); }
  });
  window.addEventListener("resize", placeAll);
  every(1000, placeAll);
}

// ---------------------------------------------------------------- events

function eventRow(e) {
  return el("tr", { "data-event": e.id },
    el("td", {}, e.snapshot ? el("img", { class: "thumb", alt: "", src: `/api/events/${e.id}/snapshot.jpg` }) : ""),
    el("td", {}, fmtTime(e.time_ms)), el("td", {}, e.camera), el("td", {}, e.kind), el("td", {}, e.line));
}

async function viewEvents(view) {
  const camera = el("select", { name: "camera" }, el("option", { value: "" }, "every camera"));
  const text = el("input", { name: "filter", placeholder: "filter: kind or text" });
  const body = el("tbody", { id: "events" });
  view.replaceChildren(el("div", { class: "filters" }, camera, text),
                       el("table", {}, el("thead", {}, el("tr", {}, el("th"), el("th", {}, "Time"), el("th", {}, "Camera"),
                                                         el("th", {}, "Kind"), el("th", {}, "Line"))), body));
  const { cameras } = await api("GET", "/api/cameras");
  for (const c of cameras) camera.append(el("option", { value: c.name }, c.name));
  const shown = (e) => (!camera.value || e.camera === camera.value) &&
                       (!text.value || `${e.kind} ${e.line}`.toLowerCase().includes(text.value.toLowerCase()));
  const all = [];
  const render = () => body.replaceChildren(...all.filter(shown).map(eventRow));
  camera.addEventListener("change", render);
  text.addEventListener("input", render);
  const { events } = await api("GET", "/api/events?limit=100");
  all.push(...events);
  render();
  const source = new EventSource("/api/events/stream");
  state.streams.push(source);
  source.addEventListener("event", (m) => {
    const e = JSON.parse(m.data);
    const known = all.findIndex((x) => x.id === e.id);
    if (known >= 0) all[known] = e; else all.unshift(e);
    if (all.length > 500) all.pop();
    render();
  });
}

// ---------------------------------------------------------------- recordings

async function viewRecordings(view, name) {
  const { cameras } = await api("GET", "/api/cameras");
  const pick = el("select", { name: "camera" }, ...cameras.map((c) => el("option", { value: c.name }, c.name)));
  const day = el("input", { type: "date", name: "day" });
  const today = new Date();
  day.value = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`;
  if (name) pick.value = name;
  const player = el("div");
  const timeline = el("div", { class: "timeline" });
  const list = el("tbody", { id: "segments" });
  view.replaceChildren(el("div", { class: "filters" }, pick, day), timeline, player,
                       el("table", {}, el("thead", {}, el("tr", {}, el("th", {}, "Start"), el("th", {}, "Length"),
                          el("th", {}, "Size"), el("th", {}, "Events"), el("th"))), list));
  // In a cluster a segment recorded by another member carries that member's URL.
  const fileOf = (s) => s.url || `/api/recordings/${s.id}`;
  // The segment as fragmented MP4 (H.264 and AAC, made as it is sent);
  // the slider starts it again from another second (?start=).
  const play = (s) => {
    const length = Math.max(1, Math.round((s.end_ms - s.start_ms) / 1000));
    const video = el("video", { controls: true, autoplay: true });
    const seek = el("input", { type: "range", name: "seek", min: 0, max: length, step: 1, value: 0 });
    const clock = el("span", { class: "muted" });
    let from = 0;
    const load = (start) => {
      from = start;
      video.src = `${fileOf(s)}.mp4${start > 0 ? `?start=${start}` : ""}`;
      video.play().catch(() => {});
    };
    const seconds = (t) => `${Math.floor(t / 60)}:${String(Math.floor(t % 60)).padStart(2, "0")}`;
    video.addEventListener("timeupdate", () => {
      clock.textContent = `${seconds(from + video.currentTime)} / ${seconds(length)}`;
      if (document.activeElement !== seek) seek.value = String(Math.floor(from + video.currentTime));
    });
    seek.addEventListener("change", () => load(Number(seek.value)));
    video.addEventListener("error", () => player.replaceChildren(el("p", { class: "muted" },
      "This browser cannot play the recording; ", el("a", { href: `${fileOf(s)}.avi`, download: "" }, "download the AVI"), ".")));
    player.replaceChildren(video, el("div", { class: "row seek" }, seek, clock));
    load(0);
  };
  const load = async () => {
    if (!pick.value) { list.replaceChildren(); return; }
    const from = new Date(`${day.value}T00:00:00`).getTime();
    const to = from + 24 * 3600 * 1000;
    const { segments } = await api("GET", `/api/cameras/${enc(pick.value)}/recordings?from=${from}&to=${to}`);
    timeline.replaceChildren();
    for (let h = 0; h < 24; h += 3) timeline.append(el("span", { class: "hour", style: `left:${(h / 24) * 100}%` }, `${h}:00`));
    for (const s of segments) {
      const left = Math.max(0, (s.start_ms - from) / (to - from)) * 100;
      const width = Math.max(0.1, ((Math.min(s.end_ms, to) - Math.max(s.start_ms, from)) / (to - from)) * 100);
      timeline.append(el("div", { class: s.events ? "seg event" : "seg", style: `left:${left}%;width:${width}%`,
                                  title: fmtTime(s.start_ms), onclick: () => play(s) }));
    }
    list.replaceChildren(...segments.map((s) => el("tr", { "data-segment": s.id },
      el("td", {}, fmtTime(s.start_ms)), el("td", {}, `${Math.round((s.end_ms - s.start_ms) / 1000)} s`),
      el("td", {}, `${(s.bytes / 1048576).toFixed(1)} MiB`), el("td", {}, s.events || ""),
      el("td", {}, el("a", { href: `${fileOf(s)}.avi`, download: "" }, "AVI"), " ",
         el("button", { type: "button", onclick: () => play(s) }, s.open ? "Play (recording)" : "Play")))));
    if (!segments.length) list.append(el("tr", {}, el("td", { colspan: 5, class: "muted" }, "No recordings on this day.")));
  };
  pick.addEventListener("change", () => { location.hash = `#/recordings/${enc(pick.value)}`; });
  day.addEventListener("change", load);
  every(10000, load);
}

// ---------------------------------------------------------------- routing

async function route() {
  leaveView();
  const view = document.getElementById("view");
  const parts = location.hash.replace(/^#\/?/, "").split("/").map(decodeURIComponent);
  const page = parts[0] || "grid";
  for (const a of document.querySelectorAll("nav a")) a.classList.toggle("active", a.dataset.nav === page);
  if (state.session && state.session.login_required && !state.session.user) { showLogin(); return; }
  try {
    if (page === "camera" && parts[1]) await viewCamera(view, parts[1]);
    else if (page === "events") await viewEvents(view);
    else if (page === "recordings") await viewRecordings(view, parts[1]);
    else await viewGrid(view);
  } catch (e) {
    if (e.status !== 401) view.replaceChildren(el("p", { class: "error" }, errorText(e)));
  }
}

window.addEventListener("hashchange", route);
// A page put aside (another address, a closed tab, the back-forward cache)
// lets go of its streams so that the server stops decoding for it.
window.addEventListener("pagehide", leaveView);
window.addEventListener("pageshow", (ev) => { if (ev.persisted) route(); });
window.addEventListener("DOMContentLoaded", async () => {
  await loadSession();
  route();
});
