// A small client of the DevTools protocol over its WebSocket, on loopback only: enough to evaluate
// expressions in a page and to send a few commands. Node 20 has no WebSocket without a flag, so
// the client speaks the protocol itself (RFC 6455: masked client frames, text messages).
import { createConnection } from "node:net";
import { randomBytes } from "node:crypto";

class WebSocketClient {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.fragments = [];
    this.onmessage = () => {};
    this.onclose = () => {};
    socket.on("data", (chunk) => this.#receive(chunk));
    socket.on("close", () => this.onclose());
    socket.on("error", () => {});
  }

  static connect(url) {
    const { hostname, port, pathname, search } = new URL(url);
    if (hostname !== "127.0.0.1") throw new Error(`refusing a DevTools address off loopback: ${url}`);
    return new Promise((resolve, reject) => {
      const socket = createConnection({ host: hostname, port: Number(port) });
      const key = randomBytes(16).toString("base64");
      let head = Buffer.alloc(0);
      const onData = (chunk) => {
        head = Buffer.concat([head, chunk]);
        const end = head.indexOf("\r\n\r\n");
        if (end < 0) return;
        socket.off("data", onData);
        const status = head.subarray(0, head.indexOf("\r\n")).toString();
        if (!/^HTTP\/1\.1 101/.test(status)) {
          reject(new Error(`WebSocket upgrade refused: ${status}`));
          socket.destroy();
          return;
        }
        const client = new WebSocketClient(socket);
        const rest = head.subarray(end + 4);
        if (rest.length) client.#receive(rest);
        resolve(client);
      };
      socket.on("data", onData);
      socket.once("error", reject);
      socket.once("connect", () => {
        socket.write(
          `GET ${pathname}${search} HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUpgrade: websocket\r\n` +
            `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
        );
      });
    });
  }

  send(text) {
    const payload = Buffer.from(text);
    const mask = randomBytes(4);
    let header;
    if (payload.length < 126) {
      header = Buffer.from([0x81, 0x80 | payload.length]);
    } else if (payload.length < 65536) {
      header = Buffer.alloc(4);
      header[0] = 0x81;
      header[1] = 0x80 | 126;
      header.writeUInt16BE(payload.length, 2);
    } else {
      header = Buffer.alloc(10);
      header[0] = 0x81;
      header[1] = 0x80 | 127;
      header.writeBigUInt64BE(BigInt(payload.length), 2);
    }
    for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
    this.socket.write(Buffer.concat([header, mask, payload]));
  }

  close() {
    this.socket.destroy();
  }

  #receive(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      if (this.buffer.length < 2) return;
      const fin = (this.buffer[0] & 0x80) !== 0;
      const opcode = this.buffer[0] & 0x0f;
      let length = this.buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (this.buffer.length < 4) return;
        length = this.buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (this.buffer.length < 10) return;
        length = Number(this.buffer.readBigUInt64BE(2));
        offset = 10;
      }
      if (this.buffer.length < offset + length) return;
      const payload = this.buffer.subarray(offset, offset + length);
      this.buffer = this.buffer.subarray(offset + length);
      if (opcode === 0x8) {
        this.socket.destroy();
        return;
      }
      if (opcode === 0x9) continue; // ping: the server does not insist on a pong
      if (opcode === 0x1 || opcode === 0x0) {
        this.fragments.push(Buffer.from(payload));
        if (fin) {
          const text = Buffer.concat(this.fragments).toString();
          this.fragments = [];
          this.onmessage(text);
        }
      }
    }
  }
}

// One DevTools session with one target (a page).
export class DevToolsSession {
  #socket;
  #next = 1;
  #pending = new Map();
  #listeners = new Set();
  closed = false;

  static async open(webSocketUrl) {
    const session = new DevToolsSession();
    session.#socket = await WebSocketClient.connect(webSocketUrl);
    session.#socket.onmessage = (text) => session.#message(JSON.parse(text));
    session.#socket.onclose = () => {
      session.closed = true;
      for (const { reject } of session.#pending.values()) reject(new Error("DevTools connection closed"));
      session.#pending.clear();
    };
    return session;
  }

  send(method, params = {}) {
    if (this.closed) return Promise.reject(new Error("DevTools connection closed"));
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject, method });
      this.#socket.send(JSON.stringify({ id, method, params }));
    });
  }

  // Calls `handler(method, params)` for every event the target sends; returns the remover.
  on(handler) {
    this.#listeners.add(handler);
    return () => this.#listeners.delete(handler);
  }

  // Evaluates an expression in the page, awaiting a promise, and returns its value by value.
  async evaluate(expression) {
    const reply = await this.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
    if (reply.exceptionDetails) {
      const details = reply.exceptionDetails;
      throw new Error(`page threw: ${details.exception?.description ?? details.text}`);
    }
    return reply.result.value;
  }

  close() {
    this.#socket.close();
  }

  #message(message) {
    if (message.id !== undefined) {
      const call = this.#pending.get(message.id);
      if (!call) return;
      this.#pending.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    for (const handler of this.#listeners) handler(message.method, message.params);
  }
}
