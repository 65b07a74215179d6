#!/bin/sh
# Builds the release tree and compares the local HTTP client with curl against
# one loopback server. Arguments: [requests] [curl_requests_one_process_each]
set -eu
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build build/release --target bench_local_request >/tmp/vh-bench-build.log || { cat /tmp/vh-bench-build.log; exit 1; }
exec build/release/bench/local-request/bench_local_request "$@"
