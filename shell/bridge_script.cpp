#include "shell/bridge_script.hpp"

#include "core/json.hpp"

namespace dorvel {

namespace {
// Kept as plain ES2017 so that it runs before any page script, whatever the
// page itself is built for.
constexpr const char* kBridgeBody = R"JS(
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dorvel;
  if (!channel || window.dorvelNative) return;
  let nextId = 1;
  const pending = new Map();
  const eventHandlers = new Map();
  const windowHandlers = { moved: new Set(), focus: new Set() };
  const shortcutHandlers = new Map();
  // A page that is still starting has not subscribed yet, while what it is
  // sent may already be on its way (a window's page loads when it is
  // first shown, and the status for it follows at once). So an event of a
  // name nobody has listened to yet waits for the first listener; for the
  // window's own notifications only the latest one matters.
  const HELD_PER_EVENT = 16;
  const HELD_EVENT_NAMES = 32;
  const heldEvents = new Map();
  const heardEvents = new Set();
  const heldWindowEvents = new Map();
  const heardWindowEvents = new Set();

  function send(kind, fields, onEvent) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      // The id and the token lead, so the core can still read them (and
      // answer) when something later in the message cannot be parsed.
      const head = { id: id, kind: kind, token: TOKEN };
      const message = Object.assign({}, head, fields, head);
      let text;
      try {
        text = JSON.stringify(message);
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject, onEvent: onEvent });
      channel.postMessage(text);
    });
  }
  function orNull(value) { return value === undefined ? null : value; }
  function safely(handler, value) {
    try { handler(value); } catch (error) { console.error(error); }
  }
  function subscribe(set, handler, held) {
    const entry = (value) => handler(value);
    set.add(entry);
    if (held && held.length) {
      // After the caller has its unlisten function, as for any later event.
      Promise.resolve().then(() => {
        for (const value of held) if (set.has(entry)) safely(entry, value);
      });
    }
    return Promise.resolve(() => { set.delete(entry); });
  }
  function subscribeWindow(name, handler) {
    heardWindowEvents.add(name);
    const held = heldWindowEvents.has(name) ? [heldWindowEvents.get(name)] : [];
    heldWindowEvents.delete(name);
    return subscribe(windowHandlers[name], handler, held);
  }
  function hold(name, payload) {
    let list = heldEvents.get(name);
    if (!list) {
      if (heldEvents.size >= HELD_EVENT_NAMES) return;
      list = [];
      heldEvents.set(name, list);
    }
    list.push(payload);
    if (list.length > HELD_PER_EVENT) list.shift();
  }

  function receive(message) {
    if (!message || typeof message !== "object") return;
    if (message.type === "reply") {
      const waiter = pending.get(message.id);
      if (!waiter) return;
      pending.delete(message.id);
      if (message.ok) waiter.resolve(message.value); else waiter.reject(String(message.error));
    } else if (message.type === "event") {
      if (!heardEvents.has(message.event)) {
        hold(message.event, message.payload);
        return;
      }
      const set = eventHandlers.get(message.event);
      if (set) for (const handler of Array.from(set)) safely(handler, message.payload);
    } else if (message.type === "shortcut") {
      const handler = shortcutHandlers.get(message.accelerator);
      if (handler) safely(handler, message.state);
    } else if (message.type === "updater") {
      const waiter = pending.get(message.id);
      if (waiter && waiter.onEvent) safely(waiter.onEvent, message.event);
    } else if (message.type === "window") {
      const set = windowHandlers[message.event];
      if (!set) return;
      if (!heardWindowEvents.has(message.event)) {
        heldWindowEvents.set(message.event, message.payload);
        return;
      }
      for (const handler of Array.from(set)) safely(handler, message.payload);
    }
  }
  Object.defineProperty(window, "__dorvelReceive", { value: receive });

  const native = {
    invoke: (command, args) => send("invoke", { command: command, args: orNull(args) }),
    listen: (event, handler) => {
      let set = eventHandlers.get(event);
      if (!set) { set = new Set(); eventHandlers.set(event, set); }
      heardEvents.add(event);
      const held = heldEvents.get(event);
      heldEvents.delete(event);
      return subscribe(set, handler, held);
    },
    emit: (event, payload) => send("emit", { event: event, payload: orNull(payload) }).then(() => undefined),
    emitTo: (label, event, payload) =>
      send("emit", { target: label, event: event, payload: orNull(payload) }).then(() => undefined),
    window: Object.freeze({
      label: LABEL,
      call: (label, op, args) => send("window", { label: orNull(label), op: op, args: orNull(args) }),
      onMoved: (handler) => subscribeWindow("moved", handler),
      onFocusChanged: (handler) => subscribeWindow("focus", handler),
    }),
    monitors: Object.freeze({
      primary: () => send("monitors", { op: "primary" }),
      all: () => send("monitors", { op: "all" }),
      at: (x, y) => send("monitors", { op: "at", x: x, y: y }),
      cursorPosition: () => send("monitors", { op: "cursorPosition" }),
    }),
    app: Object.freeze({
      name: () => send("app", { op: "name" }),
      version: () => send("app", { op: "version" }),
      identifier: () => send("app", { op: "identifier" }),
    }),
    shortcuts: Object.freeze({
      register: (accelerator, handler) => {
        // Installed first: the key may fire before the reply arrives.
        const previous = shortcutHandlers.get(accelerator);
        shortcutHandlers.set(accelerator, handler);
        return send("shortcut", { op: "register", accelerator: accelerator }).then(
          () => undefined,
          (error) => {
            if (previous) shortcutHandlers.set(accelerator, previous); else shortcutHandlers.delete(accelerator);
            throw error;
          });
      },
      unregister: (accelerator) =>
        send("shortcut", { op: "unregister", accelerator: accelerator }).then(() => {
          shortcutHandlers.delete(accelerator);
        }),
      isRegistered: (accelerator) => send("shortcut", { op: "isRegistered", accelerator: accelerator }),
    }),
    process: Object.freeze({ restart: () => send("process", { op: "restart" }).then(() => undefined) }),
    updater: Object.freeze({
      check: () => send("updater", { op: "check" }),
      downloadAndInstall: (onEvent) =>
        send("updater", { op: "downloadAndInstall" }, typeof onEvent === "function" ? onEvent : null)
          .then(() => undefined),
    }),
    productOrigin: PRODUCT_ORIGIN,
  };
  Object.defineProperty(window, "dorvelNative", { value: Object.freeze(native), enumerable: true });
)JS";
}  // namespace

std::string bridge_script(std::string_view label, std::string_view token, std::string_view product_origin) {
  Json origin = product_origin.empty() ? Json(nullptr) : Json(product_origin);
  return "(function () {\n  const LABEL = " + Json(label).dump() + ";\n  const TOKEN = " + Json(token).dump() +
         ";\n  const PRODUCT_ORIGIN = " + origin.dump() + ";\n" + kBridgeBody + "})();\n";
}

}  // namespace dorvel
