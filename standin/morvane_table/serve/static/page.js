// The planner page's script: the figures follow the form as it is typed
// (each input cancels the solve of the one before, on the server, through
// the tab's key), the URL carries the plan, and the panels load their
// fragments from the server. No library: the charts are drawn by the server.
"use strict";

const TAB = Math.random().toString(36).slice(2) + Date.now().toString(36);
const PLAN_FIELDS = ["base_unit", "balance", "goal", "max_loss", "progression", "cap_dozen", "cap_column",
  "rounds", "table", "currency"];
const MAX_PINS = 5;
const state = { plan: null, pins: [], controllers: {}, shown: 0 };

function $(selector) { return document.querySelector(selector); }

function planQuery() {
  const form = $("#plan-form");
  const query = new URLSearchParams();
  for (const name of PLAN_FIELDS) {
    const field = form.elements[name];
    if (!field) continue;
    const value = field.value.trim();
    if (value === "") continue;
    if (name === "progression" && value === "table") continue;
    if ((name === "cap_dozen" || name === "cap_column") && form.elements.progression.value !== "capped") continue;
    query.set(name, value);
  }
  return query;
}

function showCaps() {
  const capped = $("#f-progression").value === "capped";
  for (const name of ["cap_dozen", "cap_column"]) {
    document.querySelector(`[data-field="${name}"]`).hidden = !capped;
  }
}

function clearErrors(form) {
  for (const element of form.querySelectorAll(".error")) element.textContent = "";
  for (const element of form.querySelectorAll("[aria-invalid]")) element.removeAttribute("aria-invalid");
  const list = form.querySelector(".errors");
  if (list) list.textContent = "";
}

// Messages beside their fields; one that belongs to no field of this form goes above it.
function showErrors(form, errors) {
  clearErrors(form);
  for (const [name, text] of Object.entries(errors)) {
    const place = form.querySelector(`#error-${CSS.escape(name)}`) || $(`#error-${CSS.escape(name)}`);
    if (place) {
      place.textContent = text;
      const input = document.getElementById(`f-${name}`);
      if (input) input.setAttribute("aria-invalid", "true");
    } else {
      const list = form.querySelector(".errors") || $("#page-errors");
      const item = document.createElement("li");
      item.textContent = text;
      list.appendChild(item);
    }
  }
}

// A request for a panel: the previous one of the panel is aborted here and
// cancelled on the server (the same tab key). Resolves to the Response, or
// null when a newer request took its place.
async function request(panel, url, options = {}) {
  if (state.controllers[panel]) state.controllers[panel].abort();
  const controller = new AbortController();
  state.controllers[panel] = controller;
  const separator = url.includes("?") ? "&" : "?";
  try {
    const response = await fetch(`${url}${separator}tab=${TAB}`, { ...options, signal: controller.signal });
    if (state.controllers[panel] !== controller || response.status === 409) return null;
    return response;
  } catch (error) {
    if (error.name === "AbortError") return null;
    throw error;
  }
}

// A progress bar for a panel's solve once it has taken a while.
function follow(panel, element) {
  const started = Date.now();
  const controller = state.controllers[panel];
  const timer = setInterval(async () => {
    if (state.controllers[panel] !== controller || controller.signal.aborted) { stop(); return; }
    if (Date.now() - started < 300) return;
    try {
      const response = await fetch(`/api/progress?tab=${TAB}&panel=${panel}`);
      const figures = await response.json();
      if (figures.share === null) return;
      element.hidden = false;
      element.querySelector("progress").value = figures.share;
      element.querySelector("span").textContent =
        `${figures.label || "solving"}: ${Math.round(100 * figures.share)}% (${figures.seconds} s)`;
    } catch (error) { /* the page goes on without the bar */ }
  }, 250);
  function stop() { clearInterval(timer); element.hidden = true; }
  return stop;
}

function percent(value) { return `${value.toFixed(4)}%`; }
function signed(value) { return (value >= 0 ? "+" : "") + value.toFixed(2); }

function setFigure(name, text) {
  const element = document.querySelector(`[data-figure="${name}"]`);
  if (element) element.textContent = text;
  const row = document.querySelector(`[data-row="${name}"]`);
  if (row) row.hidden = text === "";
}

function clearFigures() {
  for (const element of document.querySelectorAll(".figures [data-figure]")) element.textContent = "";
  for (const name of ["chips_probability_ahead", "chips_expected_result", "rounds_limited"]) setFigure(name, "");
  setFigure("estimate", "");
}

// The headline figures from the odds document; the chips first when the document has them.
function showDocument(document_) {
  const exact = document_.exact;
  const refused = $("#refused");
  if (!exact) {
    clearFigures();
    refused.textContent = `No exact figures: ${document_.exact_error}`;
    refused.hidden = false;
    $("#picture").textContent = "";
    return;
  }
  refused.hidden = true;
  const plan = document_.plan;
  const chips = document_.chips;
  setFigure("chips_probability_ahead", chips && typeof chips.probability_ahead === "number"
    ? percent(chips.probability_ahead) : "");
  setFigure("chips_expected_result", chips && typeof chips.expected_result === "number"
    ? signed(chips.expected_result) : "");
  setFigure("probability", percent(exact.probability));
  setFigure("expected_result", signed(exact.expected_final_balance - plan.balance));
  setFigure("expected_rounds", exact.expected_rounds.toFixed(1));
  setFigure("expected_final_balance", exact.expected_final_balance.toFixed(2));
  setFigure("expected_wagered", typeof exact.expected_wagered === "number" ? exact.expected_wagered.toFixed(2) : "-");
  const hour = document_.per_hour;
  setFigure("per_hour", hour ? `${hour.spins_per_hour} spins an hour: a session lasts ${(hour.session_hours * 60).toFixed(0)}`
    + ` minutes, ${signed(hour.expected_result_per_hour)} an hour` : "no round is played");
  const flat = document_.flat_betting;
  setFigure("flat_betting", !flat ? "" : !flat.available ? `not available (${flat.reason})`
    : flat.result_per_unit_wagered === null ? "no round is played"
    : `${percent(flat.probability)} reach the goal betting ${flat.unit.toFixed(2)} on a dozen and a column every`
      + ` round (${flat.expected_rounds.toFixed(1)} rounds, ${(100 * flat.result_per_unit_wagered).toFixed(2)}%`
      + " per unit staked)");
  const limited = exact.rounds_limited;
  setFigure("rounds_limited", limited ? `after ${limited.rounds} rounds: ${limited.stops.goal.toFixed(2)}% at the goal,`
    + ` ${limited.stops.loss_limit.toFixed(2)}% at the loss limit, ${limited.still_playing.toFixed(2)}% still playing`
    + ` (expected balance ${limited.expected_balance.toFixed(2)})` : "");
}

async function updatePlan() {
  const form = $("#plan-form");
  const query = planQuery();
  state.plan = query.toString();
  const shown = new URLSearchParams(query);
  for (const pin of state.pins) shown.append("pin", pin);
  history.replaceState(null, "", `/?${shown}${location.hash}`);
  updateExports();
  const stop = follow("plan", $("#plan-progress"));
  try {
    const response = await request("plan", `/api/odds?${query}`);
    if (!response) return;
    const body = await response.json();
    if (!response.ok) {
      showErrors(form, body.errors || {});
      clearFigures();
      $("#refused").hidden = true;
      $("#picture").textContent = "";
      return;
    }
    clearErrors(form);
    showDocument(body);
    state.shown += 1;
    document.body.dataset.shown = String(state.shown);
    if (body.exact) {
      const picture = await request("plan", `/view/picture?${query}`);
      if (picture && picture.ok) $("#picture").innerHTML = await picture.text();
    }
  } finally {
    stop();
  }
}

function updateExports() {
  $("#export-report").href = `/export/report?${state.plan}`;
  $("#export-json").href = `/export/odds.json?${state.plan}`;
  $("#export-csv").href = `/export/odds.csv?${state.plan}`;
}

async function estimate() {
  setFigure("estimate", "simulating 10000 sessions ...");
  const response = await request("estimate", `/api/odds?${state.plan}&estimate=1`);
  if (!response) return;
  const body = await response.json();
  if (!response.ok) {
    setFigure("estimate", Object.values(body.errors || {}).join("; "));
    return;
  }
  const figures = body.estimate;
  setFigure("estimate", figures ? `${figures.probability.toFixed(2)}% (95% confidence interval`
    + ` ${figures.interval_95[0].toFixed(2)}% to ${figures.interval_95[1].toFixed(2)}%; ${figures.sessions} sessions,`
    + ` seed ${body.seed})` : `no estimate: ${body.exact_error || ""}`);
}

// -- panels that load a fragment -------------------------------------------------
async function loadPanel(panel, form, url, view, options = {}) {
  const progress = document.getElementById(`${panel}-progress`);
  const stop = progress ? follow(panel, progress) : () => {};
  view.setAttribute("aria-busy", "true");
  try {
    const response = await request(panel, url, options);
    if (!response) return;
    if (!response.ok) {
      const body = await response.json().catch(() => ({ errors: { "": `the server answered ${response.status}` } }));
      showErrors(form, body.errors || {});
      view.textContent = "";
      return;
    }
    clearErrors(form);
    view.innerHTML = await response.text();
    view.dataset.loaded = String(Number(view.dataset.loaded || 0) + 1);
  } finally {
    view.removeAttribute("aria-busy");
    stop();
  }
}

function drawMap(event) {
  if (event) event.preventDefault();
  const form = $("#map-form");
  const query = new URLSearchParams(state.plan);
  for (const name of ["goals", "max_losses"]) {
    const value = form.elements[name].value.trim();
    if (value) query.set(name, value);
  }
  loadPanel("map", form, `/view/map?${query}`, $("#map-view"));
}

function askInverse(event) {
  event.preventDefault();
  const form = $("#inverse-form");
  const query = new URLSearchParams(state.plan);
  query.set("target", form.elements.target.value);
  query.set("solve_for", form.elements.solve_for.value);
  loadPanel("inverse", form, `/view/inverse?${query}`, $("#inverse-view"));
}

// A map cell loads its plan into the form (the link works without the script too).
function mapClick(event) {
  const cell = event.target.closest("a.cell");
  if (!cell) return;
  event.preventDefault();
  $("#f-goal").value = cell.dataset.goal;
  $("#f-max_loss").value = cell.dataset.maxLoss;
  updatePlan();
  $("#f-goal").focus();
  $("#plan").scrollIntoView();
}

function showPins() {
  const query = new URLSearchParams();
  for (const pin of state.pins) query.append("pin", pin);
  const shown = new URLSearchParams(state.plan || "");
  for (const pin of state.pins) shown.append("pin", pin);
  history.replaceState(null, "", `/?${shown}${location.hash}`);
  $("#pin").disabled = state.pins.length >= MAX_PINS;
  loadPanel("compare", $("#plan-form"), `/view/compare?${query}`, $("#compare-view"));
}

function pin() {
  if (state.plan === null || state.pins.includes(state.plan) || state.pins.length >= MAX_PINS) return;
  state.pins.push(state.plan);
  showPins();
}

function unpin(event) {
  const button = event.target.closest("button.unpin");
  if (!button) return;
  state.pins = state.pins.filter(p => p !== button.dataset.pin);
  showPins();
}

function showHistory(event) {
  if (event) event.preventDefault();
  const form = $("#history-form");
  const query = new URLSearchParams();
  for (const name of ["from", "to", "table"]) {
    const value = form.elements[name].value.trim();
    if (value) query.set(name, value);
  }
  loadPanel("history", form, `/view/history?${query}`, $("#history-view"));
}

async function backtest(event) {
  event.preventDefault();
  const form = $("#backtest-form");
  const file = form.elements.spins.files[0];
  if (!file) {
    showErrors(form, { spins: "choose a file of winning numbers first" });
    return;
  }
  const query = new URLSearchParams(state.plan);
  query.set("name", file.name);
  loadPanel("backtest", form, `/view/backtest?${query}`, $("#backtest-view"),
    { method: "POST", body: file, headers: { "content-type": "application/octet-stream" } });
}

function start() {
  const form = $("#plan-form");
  const opened = new URLSearchParams(location.search);
  state.pins = opened.getAll("pin").slice(0, MAX_PINS);
  showCaps();
  form.addEventListener("input", () => { showCaps(); updatePlan(); });
  form.addEventListener("change", () => { showCaps(); updatePlan(); });
  form.addEventListener("submit", event => { event.preventDefault(); updatePlan(); });
  $("#estimate").addEventListener("click", estimate);
  $("#pin").addEventListener("click", pin);
  $("#map-form").addEventListener("submit", drawMap);
  $("#map-view").addEventListener("click", mapClick);
  $("#inverse-form").addEventListener("submit", askInverse);
  $("#compare-view").addEventListener("click", unpin);
  $("#history-form").addEventListener("submit", showHistory);
  $("#backtest-form").addEventListener("submit", backtest);
  updatePlan();
  if (state.pins.length) showPins();
  showHistory();
}

document.addEventListener("DOMContentLoaded", start);
