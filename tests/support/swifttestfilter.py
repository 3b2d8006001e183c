"""The test filter in the Swift proxy's pipeline (SwiftServer.cpp).

It writes one line per request to the file named by its `request_log` setting: the client's port,
the method, the path, the Transfer-Encoding and the Destination header. It answers POST .../v2.0/tokens with 404 (the
real service here speaks no identity v2.0, so a client falls back to v1) and maps GET /auth to
tempauth's /auth/v1.0. Everything else is the proxy's own.
"""


class TestFilter(object):
    def __init__(self, app, conf):
        self.app = app
        self.log = conf.get('request_log')

    def __call__(self, env, start_response):
        method = env.get('REQUEST_METHOD', '')
        path = env.get('PATH_INFO', '')
        if self.log:
            with open(self.log, 'a') as out:
                out.write('%s %s %s %s %s\n' % (env.get('REMOTE_PORT', '-'), method, path.replace(' ', '%20'),
                                                 env.get('HTTP_TRANSFER_ENCODING', '-'),
                                                 env.get('HTTP_DESTINATION', '-').replace(' ', '%20')))
        if method == 'POST' and path.lower().endswith('/v2.0/tokens'):
            start_response('404 Not Found', [('Content-Length', '0')])
            return [b'']
        if method == 'GET' and path == '/auth':
            env['PATH_INFO'] = '/auth/v1.0'
        return self.app(env, start_response)


def filter_factory(global_conf, **local_conf):
    conf = dict(global_conf)
    conf.update(local_conf)
    return lambda app: TestFilter(app, conf)
