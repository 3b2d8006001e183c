#!/usr/bin/python3
# The common part of the cloud stand-in services (standard library only). One service module beside this
# file (tests/fakes/<name>.py) plugs in its routes and its store; this part listens, speaks HTTP/1.1 with
# the tolerances our client needs, records every request and plays the faults a test scripts.
#
#   standin.py --service NAME [--port 0] [--cert PEM --key PEM] [--request-log FILE] [--store FOLDER]
#              [service options...]
#
# It prints one line "PORT <n>" per listener of the service (most have one; a service with an API and a
# content host has two), in the order the service names them, once all of them listen. With --cert and
# --key every listener speaks TLS with that certificate. It ends on SIGTERM. --request-log appends one
# line per request received ("<time> <listener> <method> <decoded path>": no query, header or body, so
# no token). --store keeps the service's store in that folder: read at start when there, written on
# SIGTERM (the service module's load_store(folder) and save_store(folder)).
#
# A service module defines `class Service` with:
#   LISTENERS = ["api", ...]          names of its listeners (default one, "api")
#   __init__(self, options)           `options`: the arguments this part did not take, as a list
#   routes(self)                      [(METHOD, path regex, function)]; function(request, match) answers a
#                                     Response (or None: 404). The first route whose method and regex (full
#                                     match on the decoded path) fit is used.
#   state(self) / set_state(self, v)  the store as JSON-able values, for /_fake/state
#   load_store(self, folder) / save_store(self, folder)   optional: the store on disk, for --store
#
# Control endpoint, on every listener (never reached by the product):
#   POST /_fake/script   body: a JSON list of one-shot faults, appended to those waiting. Each is an object:
#       "method", "path" (regex, searched in the decoded path), "listener" (name), "skip" (matching requests
#       to let pass first, default 0), "times" (default 1), and what it does:
#       "code" (+ "body", a string or JSON value, and "headers", an object): answer this instead of the route;
#       "action": "close"          close the connection after reading the request, no answer;
#                 "close-after"    let the route do its work (store the body), then close without answer;
#                 "connection-close"  the route's answer with "Connection: close", then close;
#                 "cut-body"       the route's answer headers and half its body, then close;
#                 "late-body"      the route's answer headers, then its body "seconds" later (default 0.5);
#                 "store-half"     hand the route only the first half of the body (a chunk cut while it
#                                  was stored), then close without answer.
#   GET /_fake/script    the faults still waiting (DELETE: dropped).
#   GET /_fake/log       every request received so far, as a JSON list of {"listener", "connection",
#       "line" (request line as sent), "method", "target", "path", "headers" ([name, value] as sent, in
#       order), "body_length", "body_sha256", "body" (the body as text when shorter than 4 KiB)};
#       "?clear=1" empties it after answering.
#   GET /_fake/state, POST /_fake/state   the service's store, read or replaced.
import argparse
import hashlib
import http.server
import importlib
import json
import os
import re
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


class Request:
    """One request as received: `path` is percent-decoded, `query` maps each name to its first decoded
    value, `raw_query` is the query as sent."""

    def __init__(self, listener, connection, line, method, target, headers, body):
        self.listener = listener
        self.connection = connection
        self.line = line
        self.method = method
        self.target = target
        self.headers = headers  # [(name, value)] as sent
        self.body = body
        split = urllib.parse.urlsplit(target)
        self.raw_path = split.path
        self.path = urllib.parse.unquote(split.path)
        self.raw_query = split.query
        self.query = {}
        for name, value in urllib.parse.parse_qsl(split.query, keep_blank_values=True):
            self.query.setdefault(name, value)

    def header(self, name, default=None):
        lowered = name.lower()
        for key, value in self.headers:
            if key.lower() == lowered:
                return value
        return default

    def header_count(self, name):
        lowered = name.lower()
        return sum(1 for key, _ in self.headers if key.lower() == lowered)

    def json(self):
        return json.loads(self.body.decode('utf-8'))


class Response:
    def __init__(self, code, body=b'', headers=None, content_type=None):
        self.code = code
        if isinstance(body, str):
            body = body.encode('utf-8')
        elif not isinstance(body, (bytes, bytearray)):
            body = json.dumps(body).encode('utf-8')
            content_type = content_type or 'application/json; charset=UTF-8'
        self.body = bytes(body)
        self.headers = list((headers or {}).items()) if isinstance(headers, dict) else list(headers or [])
        if content_type and not any(k.lower() == 'content-type' for k, _ in self.headers):
            self.headers.append(('Content-Type', content_type))


def json_response(code, value, headers=None):
    return Response(code, json.dumps(value).encode('utf-8'), headers, 'application/json; charset=UTF-8')



# ---- helpers of the services' stores on disk (--store) -------------------------------------------

def read_saved_store(folder):
    """The item list save_saved_store wrote in the folder, or None when there is none."""
    path = os.path.join(folder, 'items.json')
    if not os.path.exists(path):
        return None
    with open(path) as source:
        return json.load(source)


def read_content(folder, name):
    with open(os.path.join(folder, name), 'rb') as content:
        return content.read()


def write_content(folder, name, data, same=lambda path, data: True):
    """Writes one content file through a temporary name, unless a file of that name is there and
    `same(path, data)` says it holds the data already."""
    target = os.path.join(folder, name)
    if os.path.exists(target) and same(target, data):
        return
    with open(target + '.new', 'wb') as out:
        out.write(data)
    os.replace(target + '.new', target)


def save_store_list(folder, saved):
    """Replaces the item list whole (written aside, then renamed over the old one)."""
    with open(os.path.join(folder, 'items.json.new'), 'w') as out:
        json.dump(saved, out)
    os.replace(os.path.join(folder, 'items.json.new'), os.path.join(folder, 'items.json'))


def prune_contents(folder, kept):
    """Removes the content files the saved list no longer names."""
    for name in os.listdir(folder):
        if name not in kept:
            os.unlink(os.path.join(folder, name))

class StandIn:
    def __init__(self, service, listener_names, request_log=None):
        self.service = service
        self.listener_names = listener_names
        self.lock = threading.Lock()
        self.request_log = request_log
        self.log = []
        self.faults = []
        self.connections = 0
        # A name may hold a line feed (the probes' "icon\r\n"): "." of a route matches it too.
        self.routes = [(method, re.compile(pattern, re.DOTALL), function)
                       for method, pattern, function in service.routes()]

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def record(self, request):
        entry = {
            'listener': request.listener, 'connection': request.connection, 'line': request.line,
            'method': request.method, 'target': request.target, 'path': request.path,
            'headers': [[k, v] for k, v in request.headers], 'body_length': len(request.body),
            'body_sha256': hashlib.sha256(request.body).hexdigest(),
        }
        if len(request.body) < 4096:
            entry['body'] = request.body.decode('utf-8', 'replace')
        with self.lock:
            self.log.append(entry)
            if self.request_log:
                self.request_log.write('%.3f %s %s %s\n' % (time.time(), request.listener, request.method,
                                                            request.path))
                self.request_log.flush()

    def take_fault(self, request):
        with self.lock:
            for fault in self.faults:
                if fault.get('method', request.method) != request.method:
                    continue
                if fault.get('listener', request.listener) != request.listener:
                    continue
                if not re.search(fault.get('path', ''), request.path):
                    continue
                if fault.get('skip', 0) > 0:
                    fault['skip'] -= 1
                    continue
                fault['times'] = fault.get('times', 1) - 1
                if fault['times'] <= 0:
                    self.faults.remove(fault)
                return dict(fault)
        return None

    def control(self, request):
        if request.path == '/_fake/script':
            if request.method == 'POST':
                added = request.json()
                with self.lock:
                    self.faults.extend(added if isinstance(added, list) else [added])
                return json_response(200, {'waiting': len(self.faults)})
            with self.lock:
                if request.method == 'DELETE':
                    self.faults = []
                return json_response(200, self.faults)
        if request.path == '/_fake/log':
            with self.lock:
                answer = json_response(200, self.log)
                if request.query.get('clear'):
                    self.log = []
            return answer
        if request.path == '/_fake/state':
            with self.lock:
                if request.method == 'POST':
                    self.service.set_state(request.json())
                return json_response(200, self.service.state())
        return Response(404, 'no such control request')

    def route(self, request):
        for method, pattern, function in self.routes:
            if method != request.method:
                continue
            match = pattern.fullmatch(request.path)
            if match:
                answer = function(request, match)
                return answer if answer is not None else Response(404, 'not found')
        return Response(404, 'no route')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    # An answer goes out in two writes (head, then body): without this the body waits for the client's
    # delayed acknowledgement, some 40 ms per answer on a kept connection.
    disable_nagle_algorithm = True
    server_version = 'standin/1'
    sys_version = ''

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(30)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.close_connection = True
                raise
        super().setup()
        self.connection_id = self.server.stand_in.next_connection()

    def log_message(self, format, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            pass

    def read_body(self):
        if (self.headers.get('Transfer-Encoding') or '').lower() == 'chunked':
            body = bytearray()
            while True:
                size_line = self.rfile.readline(65537)
                if not size_line:
                    raise ConnectionError('cut chunked body')
                size = int(size_line.split(b';')[0].strip() or b'0', 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b'\r\n', b'\n', b''):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline(3)
        # Several Content-Length lines are tolerated when they agree.
        lengths = set(v.strip() for v in (self.headers.get_all('Content-Length') or []))
        if len(lengths) > 1:
            raise ConnectionError('differing Content-Length lines')
        length = int(lengths.pop()) if lengths else 0
        body = self.rfile.read(length) if length else b''
        if len(body) != length:
            raise ConnectionError('cut body')
        return body

    def dispatch(self):
        stand_in = self.server.stand_in
        target = self.path
        # Absolute-form targets: scheme and authority go before routing.
        if '://' in target.split('?')[0]:
            split = urllib.parse.urlsplit(target)
            target = urllib.parse.urlunsplit(('', '', split.path or '/', split.query, ''))
        try:
            body = self.read_body()
        except (ConnectionError, ValueError):
            self.close_connection = True
            return
        request = Request(self.server.listener_name, self.connection_id, self.requestline, self.command,
                          target, list(self.headers.items()), body)
        if request.path.startswith('/_fake/'):
            self.answer(stand_in.control(request))
            return
        stand_in.record(request)
        fault = stand_in.take_fault(request)
        action = fault.get('action') if fault else None
        if fault and 'code' in fault:
            self.answer(Response(fault['code'], fault.get('body', b''), fault.get('headers')),
                        close=action == 'connection-close')
            return
        if action == 'close':
            self.close_connection = True
            return
        if action == 'store-half':
            request.body = request.body[:len(request.body) // 2]
        answer = stand_in.route(request)
        if action in ('close-after', 'store-half'):
            self.close_connection = True
            return
        self.answer(answer, close=action == 'connection-close', cut=action == 'cut-body',
                    pause=float(fault.get('seconds', 0.5)) if action == 'late-body' else 0)

    def answer(self, response, close=False, cut=False, pause=0):
        if (self.headers.get('Connection') or '').lower() == 'close':
            close = True
        self.send_response_only(response.code)
        self.send_header('Date', self.date_time_string())
        names = set()
        for name, value in response.headers:
            names.add(name.lower())
            self.send_header(name, value)
        if 'content-length' not in names:
            self.send_header('Content-Length', str(len(response.body)))
        if close:
            self.send_header('Connection', 'close')
        self.end_headers()
        if pause:
            self.wfile.flush()
            time.sleep(pause)
        if self.command != 'HEAD':
            self.wfile.write(response.body[:len(response.body) // 2] if cut else response.body)
        self.wfile.flush()
        if close or cut:
            self.close_connection = True

    def __getattr__(self, name):
        if name.startswith('do_'):
            return self.dispatch
        raise AttributeError(name)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, stand_in, listener_name, context):
        self.stand_in = stand_in
        self.listener_name = listener_name
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        connection, address = self.socket.accept()
        if self.context:
            connection = self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--service', required=True)
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--host', default='127.0.0.1')
    parser.add_argument('--cert')
    parser.add_argument('--key')
    parser.add_argument('--request-log')
    parser.add_argument('--store')
    options, rest = parser.parse_known_args()

    module = importlib.import_module(options.service)
    service = module.Service(rest)
    if options.store:
        if not hasattr(service, 'load_store'):
            sys.exit('the %s stand-in cannot keep its store' % options.service)
        # The store holds the service's tokens and the stored bodies: this account's alone, as are the
        # files written into it from here on.
        os.umask(0o077)
        os.makedirs(options.store, mode=0o700, exist_ok=True)
        os.chmod(options.store, 0o700)
        service.load_store(options.store)
    names = list(getattr(service, 'LISTENERS', ['api']))
    context = None
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
    request_log = open(options.request_log, 'a') if options.request_log else None
    stand_in = StandIn(service, names, request_log)
    servers = []
    for index, name in enumerate(names):
        port = options.port if index == 0 else 0
        servers.append(Server((options.host, port), stand_in, name, context))
    if hasattr(service, 'listening'):
        service.listening([s.server_address[1] for s in servers], context is not None)
    # The stop signals are taken by the main thread alone, with sigwait below: every thread started from
    # here on has them blocked. A handler would not do: a signal that lands on a serving thread does not
    # wake the main thread from its wait, and the stand-in would never end.
    stops = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stops)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    for server in servers:
        print('PORT %d' % server.server_address[1], flush=True)
    # Ctrl-C on the terminal that started a run reaches the stand-in too, and the run's own SIGTERM
    # follows: the first of them ends it as a stop does, the store saved once.
    signal.sigwait(stops)
    if options.store:
        service.save_store(options.store)
    os._exit(0)


if __name__ == '__main__':
    main()
