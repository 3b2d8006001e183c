# The smallest service on the stand-in framework, for the framework's own tests: named blobs kept in
# memory. PUT /blobs/<name> stores the body (201), GET answers it (404 when missing), DELETE removes it
# (204). `--listeners N` gives N listeners ("api", "second", ...), each serving the same store.
import argparse

from standin import Response


class Service:
    def __init__(self, options):
        parser = argparse.ArgumentParser()
        parser.add_argument('--listeners', type=int, default=1)
        parsed = parser.parse_args(options)
        self.LISTENERS = ['api'] + ['second', 'third'][:max(0, parsed.listeners - 1)]
        self.blobs = {}

    def routes(self):
        return [
            ('PUT', r'/blobs/(.+)', self.put),
            ('GET', r'/blobs/(.+)', self.get),
            ('DELETE', r'/blobs/(.+)', self.delete),
        ]

    def put(self, request, match):
        self.blobs[match.group(1)] = request.body
        return Response(201)

    def get(self, request, match):
        if match.group(1) not in self.blobs:
            return Response(404, 'missing')
        return Response(200, self.blobs[match.group(1)], content_type='application/octet-stream')

    def delete(self, request, match):
        return Response(204) if self.blobs.pop(match.group(1), None) is not None else Response(404)

    def state(self):
        return {name: value.decode('latin-1') for name, value in self.blobs.items()}

    def set_state(self, value):
        self.blobs = {name: text.encode('latin-1') for name, text in value.items()}
