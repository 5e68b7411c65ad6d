// Runs the contact-form worker (the very file embedded into the application) in workerd
// through miniflare. The static files and the Resend API are fakes inside this process;
// the worker reaches nothing but loopback.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:net";

const here = new URL(".", import.meta.url);
if (!existsSync(new URL("node_modules/miniflare/package.json", here))) {
  throw new Error("miniflare is not installed: run `npm ci --no-audit --no-fund` in tests/worker " +
    "(scripts/setup.sh does this).");
}
const { Miniflare } = await import("miniflare");
const workerScript = readFileSync(new URL("../../core/site/templates/contactWorker.js", here), "utf8");

const KEY = "re_test_5ecret_key";
const CONFIGURED = { RESEND_API_KEY: KEY, CONTACT_TO: "owner@example.com", CONTACT_FROM: "Shop <hi@shop.example>" };
const DEFAULT_FROM = "Website <onboarding@resend.dev>";
const SITE = "https://www.example.com";

/// Starts the worker with the given environment. `resend.status` is what the fake e-mail
/// API answers; `resend.requests` and `assets` record what reached the fakes. With
/// `unreachable`, the worker's outgoing requests go to a closed loopback port instead.
async function startWorker(env, { unreachable = false } = {}) {
  const resend = { status: 200, requests: [] };
  const assets = [];
  const mf = new Miniflare({
    modules: true,
    script: workerScript,
    compatibilityDate: "2026-04-01",
    cf: false, // otherwise miniflare downloads request metadata from the internet
    bindings: env,
    serviceBindings: {
      ASSETS: async (request) => {
        const path = new URL(request.url).pathname;
        assets.push({ method: request.method, path });
        const status = path === "/missing" ? 404 : 200;
        return new Response(`static ${path}`, { status, headers: { "x-from": "assets" } });
      },
    },
    outboundService: unreachable
      ? { external: { address: `127.0.0.1:${await closedPort()}`, http: {} } }
      : async (request) => {
        const text = await request.text();
        let body;
        try { body = JSON.parse(text); } catch { body = text; }
        resend.requests.push({
          method: request.method,
          url: request.url,
          headers: Object.fromEntries(request.headers),
          body,
        });
        return Response.json({ id: "email-1" }, { status: resend.status });
      },
  });
  await mf.ready;
  return {
    resend,
    assets,
    fetch: (url, init) => mf.dispatchFetch(url, init),
    /// Posts `body` to the contact endpoint and returns status, content type and parsed JSON.
    post: async (body, { url = `${SITE}/api/contact`, headers = {} } = {}) => {
      const response = await mf.dispatchFetch(url, { method: "POST", body, headers });
      const text = await response.text();
      assert.ok(!text.includes(KEY), "the API key leaked into a response");
      return { status: response.status, type: response.headers.get("content-type"), json: JSON.parse(text) };
    },
    dispose: () => mf.dispose(),
  };
}

async function withWorker(env, options, run) {
  const worker = await startWorker(env, options);
  try {
    await run(worker);
  } finally {
    await worker.dispose();
  }
}

async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function json(fields) {
  return [JSON.stringify(fields), { headers: { "content-type": "application/json" } }];
}

/// A multipart body as a browser sends it; `entries` are [name, value] pairs, a Blob
/// value becomes an uploaded file.
async function multipart(entries) {
  const form = new FormData();
  for (const [name, value] of entries) {
    if (value instanceof Blob) form.append(name, value, "photo.jpg");
    else form.append(name, value);
  }
  const encoded = new Response(form);
  return [await encoded.arrayBuffer(), { headers: { "content-type": encoded.headers.get("content-type") } }];
}

function urlencoded(entries) {
  return [new URLSearchParams(entries).toString(),
    { headers: { "content-type": "application/x-www-form-urlencoded" } }];
}

const ok = { ok: true };
const failure = (error) => ({ ok: false, error });

describe("requests outside /api/contact go to the static files unchecked", () => {
  // No environment at all: a configuration check would answer 500 instead of the file.
  let worker;
  before(async () => { worker = await startWorker({}); });
  after(() => worker.dispose());

  for (const [method, path, status] of [
    ["GET", "/about", 200],
    ["POST", "/about", 200],
    ["GET", "/missing", 404],
    ["POST", "/api/contact/", 200],
    ["GET", "/api/contactus", 200],
  ]) {
    test(`${method} ${path}`, async () => {
      const response = await worker.fetch(`${SITE}${path}`, { method, body: method === "POST" ? "a=b" : undefined });
      assert.equal(response.status, status);
      assert.equal(response.headers.get("x-from"), "assets");
      assert.equal(await response.text(), `static ${path}`);
      assert.deepEqual(worker.assets.at(-1), { method, path });
      assert.equal(worker.resend.requests.length, 0);
    });
  }
});

describe("answers of /api/contact", () => {
  let worker;
  before(async () => { worker = await startWorker(CONFIGURED); });
  after(() => worker.dispose());

  test("GET is not allowed", async () => {
    const response = await worker.fetch(`${SITE}/api/contact`);
    assert.equal(response.status, 405);
    assert.equal(response.headers.get("content-type"), "application/json");
    assert.deepEqual(await response.json(), failure("Method not allowed"));
    assert.equal(worker.assets.length, 0);
  });

  const cases = [
    ["malformed JSON", ["{\"name\": ", { headers: { "content-type": "application/json" } }],
      400, failure("Invalid form data")],
    ["JSON that is not an object", json(["name", "Ann"]), 400, failure("Invalid form data")],
    ["JSON null", json(null), 400, failure("Invalid form data")],
    ["broken multipart body", ["--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",
      { headers: { "content-type": "multipart/form-data; boundary=x" } }], 400, failure("Invalid form data")],
    ["plain text body", ["name=Ann", { headers: { "content-type": "text/plain" } }], 400, failure("Invalid form data")],
    ["only the form name and an empty honeypot", json({ _form: "Contact", _gotcha: "" }),
      400, failure("Empty submission")],
    ["only hidden fields, as multipart", multipart([["_form", "Contact"], ["_gotcha", ""], ["_extra", "x"]]),
      400, failure("Empty submission")],
    ["only an uploaded file", multipart([["_form", "Contact"], ["photo", new Blob(["jpeg bytes"])]]),
      400, failure("Empty submission")],
    ["filled honeypot", json({ name: "Bot", message: "buy now", _gotcha: "http://spam" }), 200, ok],
    ["filled honeypot, as form data", urlencoded([["message", "buy"], ["_gotcha", "x"]]), 200, ok],
  ];
  for (const [name, request, status, expected] of cases) {
    test(`${name} → ${status}, nothing sent`, async () => {
      worker.resend.requests.length = 0;
      const answer = await worker.post(...await request);
      assert.deepEqual(answer, { status, type: "application/json", json: expected });
      assert.equal(worker.resend.requests.length, 0);
    });
  }

  for (const [resendStatus, status, expected] of [
    [200, 200, ok],
    [202, 200, ok],
    [401, 502, failure("Could not send message")],
    [422, 502, failure("Could not send message")],
    [500, 502, failure("Could not send message")],
  ]) {
    test(`e-mail service answering ${resendStatus} → ${status}`, async () => {
      worker.resend.requests.length = 0;
      worker.resend.status = resendStatus;
      try {
        const answer = await worker.post(...json({ message: "Hello" }));
        assert.deepEqual(answer, { status, type: "application/json", json: expected });
        assert.equal(worker.resend.requests.length, 1);
      } finally {
        worker.resend.status = 200;
      }
    });
  }
});

test("an unreachable e-mail service → 502", async () => {
  await withWorker(CONFIGURED, { unreachable: true }, async (worker) => {
    const answer = await worker.post(...json({ message: "Hello" }));
    assert.deepEqual(answer, { status: 502, type: "application/json", json: failure("Could not send message") });
  });
});

describe("a missing setting → 500 Form is not configured", () => {
  const cases = [
    ["no RESEND_API_KEY", { CONTACT_TO: "owner@example.com" }],
    ["empty RESEND_API_KEY", { RESEND_API_KEY: "", CONTACT_TO: "owner@example.com" }],
    ["no CONTACT_TO", { RESEND_API_KEY: KEY }],
    ["empty CONTACT_TO", { RESEND_API_KEY: KEY, CONTACT_TO: "" }],
    ["CONTACT_TO without any address", { RESEND_API_KEY: KEY, CONTACT_TO: " , " }],
  ];
  for (const [name, env] of cases) {
    test(name, async () => {
      await withWorker(env, {}, async (worker) => {
        const answer = await worker.post(...json({ message: "Hello" }));
        assert.deepEqual(answer, { status: 500, type: "application/json", json: failure("Form is not configured") });
        assert.equal(worker.resend.requests.length, 0);
        // A bot is still told that it worked, whatever the configuration.
        assert.deepEqual((await worker.post(...json({ message: "x", _gotcha: "1" }))).json, ok);
      });
    });
  }
});

describe("the e-mail sent to Resend", () => {
  let worker;
  before(async () => { worker = await startWorker({ ...CONFIGURED, CONTACT_TO: " ann@example.com ,bob@example.com  " }); });
  after(() => worker.dispose());

  /// Posts the body and returns the one request that reached the e-mail service.
  async function sent(body, init) {
    worker.resend.requests.length = 0;
    const answer = await worker.post(body, init);
    assert.deepEqual(answer.json, ok);
    assert.equal(worker.resend.requests.length, 1);
    return worker.resend.requests[0];
  }

  test("a JSON submission: endpoint, headers and the whole body", async () => {
    const request = await sent(...json({
      _form: "Booking",
      _gotcha: "",
      name: "Ann",
      "Your E-mail": "ann@example.org",
      guests: 4,
      message: "Line one\nLine two",
    }));
    assert.equal(request.method, "POST");
    assert.equal(request.url, "https://api.resend.com/emails");
    assert.equal(request.headers.authorization, `Bearer ${KEY}`);
    assert.equal(request.headers["content-type"], "application/json");
    assert.deepEqual(request.body, {
      from: "Shop <hi@shop.example>",
      to: ["ann@example.com", "bob@example.com"],
      subject: "Booking — www.example.com",
      text: "name:\nAnn\n\nYour E-mail:\nann@example.org\n\nguests:\n4\n\nmessage:\nLine one\nLine two",
      reply_to: "ann@example.org",
    });
  });

  test("a multipart submission: files ignored, a repeated name keeps the last value", async () => {
    const request = await sent(...await multipart([
      ["_form", "Contact us"],
      ["name", "First"],
      ["photo", new Blob(["jpeg bytes"], { type: "image/jpeg" })],
      ["message", "Hi"],
      ["name", "Second"],
    ]));
    assert.equal(request.body.text, "name:\nSecond\n\nmessage:\nHi");
    assert.equal(request.body.subject, "Contact us — www.example.com");
  });

  test("a URL-encoded submission", async () => {
    const request = await sent(...urlencoded([["message", "a & b = c"], ["_form", "Quote"]]));
    assert.equal(request.body.text, "message:\na & b = c");
    assert.equal(request.body.subject, "Quote — www.example.com");
  });

  test("values are cut to 5000 characters, never inside a character", async () => {
    const long = "x".repeat(6000);
    const astral = "y".repeat(4999) + "😀" + "z".repeat(10);
    const exact = "w".repeat(5000);
    const request = await sent(...json({ long, astral, exact }));
    assert.equal(request.body.text,
      `long:\n${"x".repeat(5000)}\n\nastral:\n${"y".repeat(4999)}😀\n\nexact:\n${exact}`);
  });

  for (const [name, form, subject] of [
    ["missing", undefined, "Contact form"],
    ["empty", "", "Contact form"],
    ["longer than 100 characters", "F".repeat(99) + "GHI", "F".repeat(99) + "G"],
  ]) {
    test(`form name ${name}`, async () => {
      const request = await sent(...json({ _form: form, message: "Hi" }));
      assert.equal(request.body.subject, `${subject} — www.example.com`);
    });
  }

  test("the subject names the host without port", async () => {
    const [body, { headers }] = json({ _form: "Order", message: "Hi" });
    const request = await sent(body, { url: "https://shop.example.org:8443/api/contact", headers });
    assert.equal(request.body.subject, "Order — shop.example.org");
  });

  const replyCases = [
    ["Your E-mail with @", { "Your E-mail": "ann@example.org", message: "Hi" }, "ann@example.org"],
    ["email without @", { email: "ann at example.org", message: "Hi" }, undefined],
    ["first e-mail field with @", { email: "none", "Work EMAIL": "w@example.org", "e-mail": "x@example.org" },
      "w@example.org"],
    ["a name without e-mail", { mail: "m@example.org", contact: "c@example.org" }, undefined],
    ["a hidden field", { _email: "h@example.org", message: "Hi" }, undefined],
  ];
  for (const [name, fields, replyTo] of replyCases) {
    test(`reply_to: ${name}`, async () => {
      const { body } = await sent(...json(fields));
      assert.equal(body.reply_to, replyTo);
      assert.equal("reply_to" in body, replyTo !== undefined);
    });
  }
});

describe("the sender", () => {
  for (const [name, env, from] of [
    ["CONTACT_FROM empty", { RESEND_API_KEY: KEY, CONTACT_TO: "o@example.com", CONTACT_FROM: "" }, DEFAULT_FROM],
    ["CONTACT_FROM absent", { RESEND_API_KEY: KEY, CONTACT_TO: "o@example.com" }, DEFAULT_FROM],
    ["CONTACT_FROM set", CONFIGURED, CONFIGURED.CONTACT_FROM],
  ]) {
    test(name, async () => {
      await withWorker(env, {}, async (worker) => {
        assert.deepEqual((await worker.post(...json({ message: "Hi" }))).json, ok);
        assert.equal(worker.resend.requests[0].body.from, from);
      });
    });
  }
});
