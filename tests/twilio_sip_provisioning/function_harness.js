// Runs the routing function's source the way Twilio's Serverless runtime
// calls it: `exports.handler(context, event, callback)`, with or without the
// runtime's `Twilio.Response`. Prints one JSON line: the body handed to the
// callback, and the Content-Type header when a response object was used.
//   node function_harness.js SOURCE.js 'EVENT-JSON' with|without
"use strict";
const fs = require("fs");
const vm = require("vm");

const [source, eventText, mode] = process.argv.slice(2);
const sandbox = { exports: {}, String, encodeURIComponent, RegExp };
if (mode === "with") {
  sandbox.Twilio = {
    Response: class {
      constructor() {
        this.headers = {};
        this.body = undefined;
      }
      appendHeader(name, value) {
        this.headers[name] = value;
      }
      setBody(body) {
        this.body = body;
      }
    },
  };
}
vm.createContext(sandbox);
vm.runInContext(fs.readFileSync(source, "utf8"), sandbox, { filename: source });
sandbox.exports.handler({}, JSON.parse(eventText), (err, reply) => {
  if (err) throw err;
  if (typeof reply === "string") {
    process.stdout.write(JSON.stringify({ body: reply, content_type: null }) + "\n");
  } else {
    process.stdout.write(JSON.stringify({ body: reply.body, content_type: reply.headers["Content-Type"] }) + "\n");
  }
});
