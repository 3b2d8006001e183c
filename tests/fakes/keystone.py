# An OpenStack identity v2.0 service on the stand-in framework, for the Swift back-end's sign-in: the
# Swift here (Debian's) has no identity v2.0, so this one hands out the catalogue and token a test
# sets, typically the real proxy's storage URLs and a tempauth token it took from the proxy.
#
# POST .../v2.0/tokens (the path in any letter case, under any prefix): the body's credential kind is
# read as the client's sign-in mode (1 tenant name and password, 3 tenant id and password, 4 access
# and secret key, 5 API key). Only the accepted modes with the set user and key answer 200 with
#   {"access": {"token": {"id": TOKEN}, "serviceCatalog": [{"type": "compute", ...},
#    {"type": "object-store", "endpoints": ENDPOINTS}]}}
# (or the whole "catalogue" the state names); any other body answers 401, a body that is no JSON 400.
# GET /auth answers 404 (no v1 here).
#
# State (/_fake/state): {"accept": [4], "user": "tester", "key": "testing", "tenant": "test",
#   "token": "...", "endpoints": [{"region": ..., "publicURL": ...}], "catalogue": null}
import json

from standin import Response, json_response


def mode_of(body):
    auth = body.get('auth', {}) if isinstance(body, dict) else {}
    if 'apiAccessKeyCredentials' in auth:
        credentials = auth['apiAccessKeyCredentials']
        return 4, None, credentials.get('accessKey'), credentials.get('secretKey')
    if 'RAX-KSKEY:apiKeyCredentials' in auth:
        credentials = auth['RAX-KSKEY:apiKeyCredentials']
        return 5, None, credentials.get('username'), credentials.get('apiKey')
    credentials = auth.get('passwordCredentials', {})
    if 'tenantName' in auth:
        return 1, auth['tenantName'], credentials.get('username'), credentials.get('password')
    if 'tenantId' in auth:
        return 3, auth['tenantId'], credentials.get('username'), credentials.get('password')
    return 0, None, None, None


class Service:
    def __init__(self, options):
        self.store = {'accept': [4], 'user': 'tester', 'key': 'testing', 'tenant': 'test', 'token': 'TOKEN',
                      'endpoints': [], 'catalogue': None}

    def routes(self):
        return [
            ('POST', r'(?i).*/v2\.0/tokens', self.tokens),
            ('GET', r'/auth', lambda request, match: Response(404)),
        ]

    def tokens(self, request, match):
        try:
            body = json.loads(request.body.decode('utf-8'))
        except ValueError:
            return Response(400, 'no json')
        mode, tenant, user, key = mode_of(body)
        s = self.store
        if mode not in s['accept'] or user != s['user'] or key != s['key']:
            return Response(401, 'refused')
        if tenant is not None and tenant != s['tenant']:
            return Response(401, 'refused')
        catalogue = s['catalogue']
        if catalogue is None:
            catalogue = [{'type': 'compute', 'endpoints': [{'region': 'RegionOne', 'publicURL': 'http://compute'}]},
                         {'type': 'object-store', 'endpoints': s['endpoints']}]
        return json_response(200, {'access': {'token': {'id': s['token']}, 'serviceCatalog': catalogue}})

    def state(self):
        return self.store

    def set_state(self, value):
        self.store.update(value)
