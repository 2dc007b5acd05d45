"use strict";
// The fleet page: polls the console's JSON interface; all text goes in as text.
const $ = (id) => document.getElementById(id);
let selected = "";

async function api(path, body) {
  const r = await fetch(path, body === undefined ? {} : {method: "POST", headers: {"Content-Type": "application/json"},
                                                        body: JSON.stringify(body)});
  if (r.status === 401) { show(false); throw new Error("login"); }
  return r;
}

function show(loggedIn) {
  $("login").hidden = loggedIn;
  $("fleet").hidden = !loggedIn;
}

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text;
  row.appendChild(td);
  return td;
}

async function refresh() {
  const group = $("group").value;
  const r = await api("/api/rooms" + (group ? "/" + encodeURIComponent(group) : ""));
  const data = await r.json();
  show(true);
  $("counts").textContent = `${data.online} of ${data.rooms.length} rooms online`;
  $("brokerState").textContent = data.broker ? "" : "(broker not reached)";
  const groups = new Set([...$("group").options].map((o) => o.value));
  const body = $("grid").tBodies[0];
  body.replaceChildren();
  for (const room of data.rooms) {
    const row = document.createElement("tr");
    row.className = room.online ? "online" : "offline";
    row.dataset.id = room.id;
    cell(row, room.room);
    cell(row, room.group);
    cell(row, room.name || "");
    cell(row, room.online ? "online" : "offline");
    cell(row, room.sharing ? `sharing (${room.senders})` : "");
    cell(row, room.version || "");
    cell(row, room.cpu === undefined ? "" : `${room.cpu} %`);
    cell(row, room.alerts.join(", "));
    row.onclick = () => { selected = room.id; detail(); };
    body.appendChild(row);
    for (let g = room.group; g; g = g.includes("/") ? g.slice(0, g.lastIndexOf("/")) : "")
      if (!groups.has(g)) { groups.add(g); $("group").add(new Option(g, g)); }
  }
}

async function detail() {
  if (!selected) return;
  const r = await api("/api/room/" + encodeURIComponent(selected));
  if (!r.ok) return;
  const room = await r.json();
  $("detail").hidden = false;
  $("detailTitle").textContent = `${room.room} (${room.group}) ${room.online ? "online" : "offline"}`;
  const list = $("events");
  list.replaceChildren();
  for (const e of room.events) {
    const li = document.createElement("li");
    li.textContent = `${new Date(e.at || Date.now()).toLocaleTimeString()} ${e.kind} ${e.outcome || e.sender || e.action || e.text || ""}`;
    list.appendChild(li);
  }
  if (room.screenshotAt) {
    $("screenshot").src = "/api/screenshot/" + encodeURIComponent(selected) + "?" + room.screenshotAt;
    $("screenshot").hidden = false;
  }
}

async function order(target, where, fields) {
  const r = await api("/api/command", Object.assign({target, where}, fields));
  const answer = await r.json();
  $("message").textContent = answer.error ? `Refused: ${answer.error}` : `Sent (${answer.id})`;
}

function groupTarget() {
  const g = $("group").value;
  return g ? ["group", g] : ["all", ""];
}

$("loginButton").onclick = async () => {
  const r = await fetch("/api/login", {method: "POST", headers: {"Content-Type": "application/json"},
                                       body: JSON.stringify({password: $("password").value})});
  $("message").textContent = r.ok ? "" : (r.status === 429 ? "Too many attempts, wait a while" : "Wrong password");
  if (r.ok) refresh();
};
$("logout").onclick = async () => { await api("/api/logout", {}); show(false); };
$("group").onchange = refresh;
$("send").onclick = () => order(...groupTarget(), {action: "message", text: $("text").value, level: $("level").value,
                                                  duration: Number($("duration").value)});
$("withdraw").onclick = () => order(...groupTarget(), {action: "withdraw"});
$("shot").onclick = () => order("room", selected, {action: "screenshot"});
$("stopAll").onclick = () => order("room", selected, {action: "stop_all"});
$("newPassword").onclick = () => order("room", selected, {action: "set", settings: {password: {random: true}}});
$("restart").onclick = () => order("room", selected, {action: "restart"});
setInterval(() => { refresh().catch(() => {}); detail().catch(() => {}); }, 2000);
refresh().catch(() => show(false));
