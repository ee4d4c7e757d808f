// The page's bridge to the program: window.qvltBridge.core.invoke(cmd, args) and
// window.qvltBridge.event.listen(name, handler). Runs before the page's own scripts, inside the
// function that also holds Qt's channel client (QWebChannel), in the top frame of the page the
// program serves, and nowhere else.
if (
  window.top === window &&
  location.protocol === "quorvelt:" &&
  location.host === "localhost" &&
  typeof qt === "object" &&
  qt &&
  qt.webChannelTransport &&
  !("qvltBridge" in window)
) {
  // Answers and events name the document they are meant for; after a reload, those meant for the
  // previous document are ignored.
  const token = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("-");
  const pending = new Map();
  const handlers = new Map();
  const queued = [];
  let host = null;
  let nextCall = 1;
  let nextHandler = 1;

  const send = (call) => host.invoke(token, call.id, call.cmd, call.args, call.raw);

  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      let text = "{}";
      let raw = false;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        raw = true;
      } else if (args !== undefined) {
        try {
          text = JSON.stringify(args);
        } catch (error) {
          reject(String(error));
          return;
        }
        if (text === undefined) text = "{}";
      }
      const call = { id: nextCall++, cmd: String(cmd), args: text, raw };
      pending.set(call.id, { resolve, reject });
      // Until the channel is ready, calls wait here in order; none is lost.
      if (host) send(call);
      else queued.push(call);
    });

  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    const id = nextHandler++;
    handlers.set(id, handler);
    return invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id }).then(
      () => () => {
        handlers.delete(id);
        return invoke("plugin:event|unlisten", { event, eventId: id });
      },
      (error) => {
        handlers.delete(id);
        throw error;
      },
    );
  };

  // The channel's door. The program's transport serves whichever document the window shows when a
  // message leaves: the response to a call the previous document made just before a reload, or a
  // signal sent before this document's channel knows the program's objects, lands here. Qt's
  // client would throw on the first ("execCallbacks[message.id] is not a function") and warn on
  // the second ("Unhandled signal"); only what this document's channel waits for passes.
  const transport = qt.webChannelTransport;
  const door = { send: (data) => transport.send(data), onmessage: null };
  let channel = null;
  let ready = false;
  transport.onmessage = (message) => {
    const data = typeof message.data === "string" ? JSON.parse(message.data) : message.data;
    if (data.type === QWebChannelMessageTypes.response) {
      if (!channel || typeof channel.execCallbacks[data.id] !== "function") return;
    } else if (data.type === QWebChannelMessageTypes.signal || data.type === QWebChannelMessageTypes.propertyUpdate) {
      if (!ready) return;
    }
    if (door.onmessage) door.onmessage({ data });
  };

  channel = new QWebChannel(door, () => {
    ready = true;
    const remote = channel.objects.qvltHost;
    const answer = (id, ok, text) => {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (!ok) {
        call.reject(text);
        return;
      }
      let value;
      try {
        value = JSON.parse(text);
      } catch (error) {
        call.reject(String(error));
        return;
      }
      call.resolve(value);
    };
    remote.answered.connect((document, id, ok, text) => {
      if (document === token) answer(id, ok, text);
    });
    // A large answer waits in the program and is read once from the page's own origin, its text
    // as it was written: it never goes through the channel's message, nor its parse. A read that
    // fails has the program drop it, since nobody reads it again.
    remote.answerWaiting.connect((document, id) => {
      if (document !== token || !pending.has(id)) return;
      const lost = () => {
        remote.drop_answer(token, id);
        answer(id, false, "command failed: the answer was lost on its way to the page");
      };
      try {
        const request = new XMLHttpRequest();
        request.open("GET", `/.answers/${token}-${id}`);
        request.overrideMimeType("text/plain; charset=utf-8");
        request.onload = () => (request.status === 200 ? answer(id, true, request.responseText) : lost());
        request.onerror = lost;
        request.send();
      } catch {
        lost();
      }
    });
    remote.eventFired.connect((document, event, id, payload) => {
      if (document !== token) return;
      const handler = handlers.get(id);
      if (!handler) return;
      try {
        handler({ event, id, payload: JSON.parse(payload) });
      } catch (error) {
        console.error(error);
      }
    });
    remote.attach(token);
    host = remote;
    for (const call of queued.splice(0)) send(call);
    // From the moment the document goes, the program sends it nothing more: the next document
    // may already be in the window when an answer leaves.
    window.addEventListener("pagehide", (event) => {
      if (!event.persisted) remote.detach(token);
    });
  });

  Object.defineProperty(window, "qvltBridge", {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
}
