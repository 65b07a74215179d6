// Reads URLs as node's own WHATWG URL parser does, for the shell's comparison
// of its URL reader with a browser's reading.
// Input (a JSON file): [{text, base?, params?: [key...], inner?: key}].
// Output (standard output): per item null when node refuses the text, else
// {scheme, host, port, path, href, params: {key: [values]}, inner: reading
// of the first value of the key `inner`, or null}.
import { readFileSync } from 'node:fs';

function read(text, base, params, inner) {
  let url;
  try {
    url = base === undefined ? new URL(text) : new URL(text, base);
  } catch {
    return null;
  }
  const reading = {
    scheme: url.protocol.slice(0, -1),
    host: url.hostname,
    port: url.port,
    path: url.pathname,
    href: url.href,
    params: Object.fromEntries((params ?? []).map((key) => [key, url.searchParams.getAll(key)])),
  };
  if (inner !== undefined) {
    const value = url.searchParams.get(inner);
    reading.inner = value === null ? null : read(value, undefined, params, undefined);
  }
  return reading;
}

const items = JSON.parse(readFileSync(process.argv[2], 'utf8'));
process.stdout.write(JSON.stringify(items.map((i) => read(i.text, i.base, i.params, i.inner))));
