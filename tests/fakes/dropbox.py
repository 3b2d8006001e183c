# The dropbox stand-in on the stand-in framework (standin.py): version 1 of the service's HTTP API on two
# listeners, "api" (consent page, token endpoint, account lookup, listings and file operations) and
# "content" (downloads, single uploads, chunked upload sessions and their commit). Items are addressed
# by path; folders and files are kept in memory with their modification times.
#
# Options:
#   --app-key KEY --app-secret SECRET   what the token endpoint insists on (defaults below)
#   --account ADDRESS        the address the account lookup gives (default user@example.org)
#   --code CODE              the code the consent page hands out and the token endpoint takes ("code1")
#
# Tokens: "tok1" is valid at the start; each code exchange hands out the next token "tok2", "tok3", ...
# Every request needs a valid one ("Authorization: Bearer ..."), else 401 {"error": "invalid token"}.
# The environment's STANDIN_TOKEN_PREFIX, when set, goes in front of every token handed out (as the
# google stand-in's), so that a run can look for its tokens in what it wrote.
# With standin.py's --store the items, the valid tokens and the token counter are kept in that folder
# (load_store, save_store).
# The state ("POST /_fake/state", merged into the store's settings) may set:
#   "tokens": [..]         the valid tokens          "account": ADDRESS    the account of the lookup
#   "items": {path: {"is_dir", "content"}}           the store (paths begin with "/")
#   "file_limit": n        listings of more entries answer 406 (also below the request's own file_limit)
#   "ops_limit": n         deleting or moving a folder with more than n entries below it answers 406
#   "recase": {name: stored name}   an item stored under `name` appears under the other name
#   "refuse": [regex..]    names (last path component) the service refuses with 400
#   "revoke_at": {"path": regex, "skip": n}   the request after n matching ones revokes its token (401)
import argparse
import email.utils
import hashlib
import os
import re
import threading
import time
import urllib.parse

from standin import (Response, json_response, prune_contents, read_content, read_saved_store,
                     save_store_list, write_content)


def http_time(seconds):
    return email.utils.formatdate(seconds, usegmt=False).replace('-0000', '+0000')


def error(code, text):
    return json_response(code, {'error': text})


class Service:
    LISTENERS = ['api', 'content']

    def __init__(self, options):
        parser = argparse.ArgumentParser()
        parser.add_argument('--app-key', default='standinappkey01')
        parser.add_argument('--app-secret', default='standinsecret01')
        parser.add_argument('--account', default='user@example.org')
        parser.add_argument('--code', default='code1')
        self.options = parser.parse_args(options)
        self.prefix = os.environ.get('STANDIN_TOKEN_PREFIX', '')
        self.lock = threading.RLock()
        self.next_token = 2
        self.next_upload = 1
        self.uploads = {}  # upload id -> bytearray
        self.settings = {}
        self.reset({})

    def reset(self, value):
        self.tokens = set(value.get('tokens', [self.prefix + 'tok1']))
        self.account = value.get('account', self.options.account)
        self.items = {'/': {'is_dir': True, 'content': b'', 'modified': time.time()}}
        for path, item in value.get('items', {}).items():
            content = item.get('content', '').encode('latin-1')
            self.items[path] = {'is_dir': bool(item.get('is_dir')), 'content': content, 'modified': time.time()}
        self.settings = {k: v for k, v in value.items() if k not in ('tokens', 'account', 'items')}

    def routes(self):
        return [
            ('GET', r'/1/oauth2/authorize', self.consent),
            ('POST', r'/1/oauth2/token', self.token),
            ('GET', r'/1/account/info', self.api(self.account_info)),
            ('POST', r'/1/metadata/auto(/.*)?', self.api(self.metadata)),
            ('POST', r'/1/fileops/create_folder', self.api(self.create_folder)),
            ('POST', r'/1/fileops/delete', self.api(self.delete)),
            ('POST', r'/1/fileops/move', self.api(self.move)),
            ('GET', r'/1/files/auto/(/.*)', self.api(self.download)),
            ('PUT', r'/1/files_put/auto(/.*)', self.api(self.files_put)),
            ('PUT', r'/1/chunked_upload', self.api(self.chunk)),
            ('POST', r'/1/commit_chunked_upload/auto(/.*)', self.api(self.commit)),
        ]

    # ---- sign-in -------------------------------------------------------------------------------

    def consent(self, request, match):
        target = request.query.get('redirect_uri', '')
        location = target.rstrip('/') + '/?code=' + urllib.parse.quote(self.options.code)
        if 'state' in request.query:
            location += '&state=' + urllib.parse.quote(request.query['state'])
        return Response(302, '', {'Location': location})

    def token(self, request, match):
        form = dict(urllib.parse.parse_qsl(request.body.decode('utf-8'), keep_blank_values=True))
        if form.get('client_id') != self.options.app_key or form.get('client_secret') != self.options.app_secret:
            return error(400, 'invalid_client')
        if form.get('grant_type') != 'authorization_code' or form.get('code') != self.options.code \
                or not form.get('redirect_uri'):
            return error(400, 'invalid_grant')
        with self.lock:
            token = self.prefix + 'tok%d' % self.next_token
            self.next_token += 1
            self.tokens.add(token)
        return json_response(200, {'access_token': token, 'token_type': 'bearer', 'uid': '1'})

    def api(self, function):
        def checked(request, match):
            authorization = request.header('Authorization', '')
            token = authorization[len('Bearer '):] if authorization.startswith('Bearer ') else None
            with self.lock:
                rule = self.settings.get('revoke_at')
                if rule and re.search(rule.get('path', ''), request.path):
                    if rule.get('skip', 0) > 0:
                        rule['skip'] -= 1
                    else:
                        self.settings.pop('revoke_at')
                        self.tokens.discard(token)
                if token not in self.tokens:
                    return error(401, 'invalid token')
                return function(request, match)
        return checked

    def account_info(self, request, match):
        return json_response(200, {'uid': 1, 'display_name': 'x', 'email': self.account})

    # ---- store ---------------------------------------------------------------------------------

    def metadata_of(self, path):
        item = self.items[path]
        answer = {'path': path, 'is_dir': item['is_dir'], 'modified': http_time(item['modified']),
                  'rev': '1', 'root': 'dropbox'}
        if not item['is_dir']:
            answer['bytes'] = len(item['content'])
        return answer

    def children(self, path):
        prefix = path.rstrip('/') + '/'
        return [p for p in self.items if p != '/' and p.startswith(prefix) and '/' not in p[len(prefix):]]

    def below(self, path):
        prefix = path.rstrip('/') + '/'
        return [p for p in self.items if p != '/' and p.startswith(prefix)]

    def parent(self, path):
        parent = path.rsplit('/', 1)[0]
        return parent or '/'

    def refused(self, path):
        name = path.rsplit('/', 1)[-1]
        return any(re.search(pattern, name) for pattern in self.settings.get('refuse', []))

    def stored_path(self, path):
        name = path.rsplit('/', 1)[-1]
        recased = self.settings.get('recase', {}).get(name)
        return path if recased is None else path[:len(path) - len(name)] + recased

    def form(self, request):
        return dict(urllib.parse.parse_qsl(request.body.decode('utf-8'), keep_blank_values=True))

    def store(self, path, content):
        if self.refused(path):
            return error(400, 'path is invalid')
        if self.parent(path) not in self.items or not self.items[self.parent(path)]['is_dir']:
            return error(404, 'parent not found')
        if path in self.items:
            return error(409, 'conflict')
        stored = self.stored_path(path)
        self.items[stored] = {'is_dir': False, 'content': bytes(content), 'modified': time.time()}
        return json_response(200, self.metadata_of(stored))

    # ---- API host ------------------------------------------------------------------------------

    def metadata(self, request, match):
        path = match.group(1) or '/'
        if path not in self.items:
            return error(404, 'path not found')
        answer = self.metadata_of(path)
        if self.items[path]['is_dir']:
            children = sorted(self.children(path))
            limit = min(int(request.query.get('file_limit', '10000')), self.settings.get('file_limit', 1 << 30))
            if len(children) > limit:
                return error(406, 'too many entries')
            answer['contents'] = [self.metadata_of(p) for p in children]
        return json_response(200, answer)

    def create_folder(self, request, match):
        path = self.form(request).get('path', '')
        if path in self.items:
            return error(403, 'a file or folder already exists at this path')
        if self.refused(path):
            return error(400, 'path is invalid')
        if self.parent(path) not in self.items:
            return error(404, 'parent not found')
        stored = self.stored_path(path)
        self.items[stored] = {'is_dir': True, 'content': b'', 'modified': time.time()}
        return json_response(200, self.metadata_of(stored))

    def too_many(self, path):
        return len(self.below(path)) > self.settings.get('ops_limit', 1 << 30)

    def delete(self, request, match):
        path = self.form(request).get('path', '')
        if path not in self.items or path == '/':
            return error(404, 'path not found')
        if self.too_many(path):
            return error(406, 'too many files')
        answer = self.metadata_of(path)
        answer['is_deleted'] = True
        for p in self.below(path) + [path]:
            del self.items[p]
        return json_response(200, answer)

    def move(self, request, match):
        form = self.form(request)
        source, target = form.get('from_path', ''), form.get('to_path', '')
        if source not in self.items:
            return error(404, 'path not found')
        if target in self.items:
            return error(403, 'a file or folder already exists at this path')
        if self.parent(target) not in self.items:
            return error(404, 'parent not found')
        if self.too_many(source):
            return error(406, 'too many files')
        for p in sorted(self.below(source) + [source]):
            self.items[target + p[len(source):]] = self.items.pop(p)
        return json_response(200, self.metadata_of(target))

    # ---- content host --------------------------------------------------------------------------

    def download(self, request, match):
        path = match.group(1)
        item = self.items.get(path)
        if item is None or item['is_dir']:
            return error(404, 'file not found')
        return Response(200, item['content'], content_type='application/octet-stream')

    def files_put(self, request, match):
        return self.store(match.group(1), request.body)

    def chunk(self, request, match):
        upload_id = request.query.get('upload_id')
        if upload_id is None:
            upload_id = 'up%d' % self.next_upload
            self.next_upload += 1
            self.uploads[upload_id] = bytearray()
            offset = 0
        else:
            if upload_id not in self.uploads:
                return error(404, 'upload not found')
            offset = int(request.query.get('offset', '-1'))
        data = self.uploads[upload_id]
        if offset != len(data):
            return json_response(400, {'upload_id': upload_id, 'offset': len(data)})
        data += request.body
        return json_response(200, {'upload_id': upload_id, 'offset': len(data), 'expires': http_time(time.time())})

    def commit(self, request, match):
        upload_id = request.query.get('upload_id', '')
        if upload_id not in self.uploads:
            return error(400, 'upload not found')
        answer = self.store(match.group(1), self.uploads[upload_id])
        if answer.code == 200:
            del self.uploads[upload_id]
        return answer

    # ---- control -------------------------------------------------------------------------------

    def state(self):
        with self.lock:
            items = {p: {'is_dir': i['is_dir'], 'content': i['content'].decode('latin-1')}
                     for p, i in self.items.items() if p != '/'}
            return {'tokens': sorted(self.tokens), 'account': self.account, 'items': items,
                    'uploads': {k: len(v) for k, v in self.uploads.items()}}

    def set_state(self, value):
        with self.lock:
            self.reset(value)

    # ---- the store on disk (standin.py --store) ------------------------------------------------

    def load_store(self, folder):
        """Reads what save_store wrote there (nothing when the folder holds no store)."""
        saved = read_saved_store(folder)
        if saved is None:
            return
        with self.lock:
            self.items = {}
            for name, item in saved['items'].items():
                digest = item.pop('sha256', None)
                item['content'] = read_content(os.path.join(folder, 'files'), digest) if digest else b''
                self.items[name] = item
            self.tokens = set(saved['tokens'])
            self.next_token = saved['next_token']

    def save_store(self, folder):
        """Writes the items (each file's content a file named by its SHA-256), the valid tokens and the
        token counter; the item list is replaced whole, after the contents it names."""
        files = os.path.join(folder, 'files')
        os.makedirs(files, exist_ok=True)
        with self.lock:
            items, contents = {}, set()
            for name, item in self.items.items():
                kept = {k: v for k, v in item.items() if k != 'content'}
                if not item['is_dir']:
                    digest = hashlib.sha256(item['content']).hexdigest()
                    contents.add(digest)
                    kept['sha256'] = digest
                    write_content(files, digest, item['content'])
                items[name] = kept
            saved = {'items': items, 'tokens': sorted(self.tokens), 'next_token': self.next_token}
        save_store_list(folder, saved)
        prune_contents(files, contents)
