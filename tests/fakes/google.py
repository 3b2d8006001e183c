# The google stand-in on the stand-in framework (standin.py): the consent page, the token endpoint,
# the account lookup, Drive v2 (items with ids, titles, parents, modification times with
# milliseconds and sizes; root "root"; same titles allowed) and Cloud Storage JSON v1 (buckets of a
# project, objects with "timeCreated", "updated" with milliseconds and the size as a string; the
# service's name rules refused with 400: bucket names of 3 to 63 lower-case letters, digits, "-", "_"
# and ".", object names of 1 to 1024 bytes of UTF-8), with their uploads and downloads.
#
# Options:
#   --client-id ID --client-secret SECRET   what the token endpoint insists on (defaults below)
#   --account ADDRESS        the address the permissions answer gives (default user@example.org)
#   --code CODE              the code the consent page hands out and the token endpoint takes (default
#                            "code1"; a test playing the browser sends it itself)
#   --page-size N            items per listing page (default 1000)
#   --download-origin URL    origin of the download addresses (default: this listener's own)
# The environment's STANDIN_TOKEN_PREFIX, when set, goes in front of every token handed out, so that a
# run can look for its tokens in what it wrote (an environment, unlike arguments, only its owner reads).
#
# Tokens (without a prefix): the sign-in gives refresh token "rt1"; each token answer hands out the next
# access token "at1", "at2", ... Every API request needs a valid one ("Authorization: Bearer ..."), else
# 401. The state can revoke refresh tokens ("revoked": [..]), drop access tokens ("access": [..]) and
# change the page size ("page_size": n), which Cloud Storage listings use too. Cloud Storage's store is
# "buckets": {name: {"name", "project", "timeCreated", "objects": {name: {"name", "updated",
# "timeCreated", "content"}}}} (content as latin-1 text when set, shown as its length and SHA-256).
# "uploadType=media" stores the body as an untitled file in the root, or for Cloud Storage as the object
# the query's "name" names (the benchmark's plain client).
import argparse
import hashlib
import json
import os
import re
import threading
import time
import urllib.parse

from standin import (Response, json_response, prune_contents, read_content, read_saved_store,
                     save_store_list, write_content)

FOLDER = 'application/vnd.google-apps.folder'
MULTIPLE = 262144
BUCKET_NAME = re.compile(r'[a-z0-9._-]{3,63}')


def google_error(code, reason, message):
    return json_response(code, {'error': {'errors': [{'domain': 'global', 'reason': reason, 'message': message}],
                                          'code': code, 'message': message}})


def rfc3339(seconds):
    whole = int(seconds)
    return time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(whole)) + '.%03dZ' % int((seconds - whole) * 1000)


class Service:
    def __init__(self, options):
        parser = argparse.ArgumentParser()
        parser.add_argument('--client-id', default='standin-client.apps.example')
        parser.add_argument('--client-secret', default='standin-secret')
        parser.add_argument('--account', default='user@example.org')
        parser.add_argument('--code', default='code1')
        parser.add_argument('--page-size', type=int, default=1000)
        parser.add_argument('--download-origin', default='')
        self.options = parser.parse_args(options)
        self.options.token_prefix = os.environ.get('STANDIN_TOKEN_PREFIX', '')
        self.lock = threading.RLock()
        self.origin = ''
        self.next_token = 1
        self.next_id = 1
        self.access = set()
        self.refresh = {self.options.token_prefix + 'rt1'}
        self.revoked = set()
        self.codes = {self.options.code}
        self.items = {}      # id -> item (content kept as bytes under 'content')
        self.uploads = {}    # upload id -> {'meta', 'data', 'done', 'store'}
        self.buckets = {}    # name -> bucket (objects under 'objects', content as bytes)

    def listening(self, ports, tls):
        self.origin = ('https' if tls else 'http') + '://127.0.0.1:%d' % ports[0]

    def routes(self):
        return [
            ('GET', r'/o/oauth2/auth', self.consent),
            ('POST', r'/oauth2/v3/token', self.token),
            ('GET', r'/drive/v2/files/root/permissions', self.api(self.permissions)),
            ('GET', r'/drive/v2/files', self.api(self.listing)),
            ('POST', r'/drive/v2/files', self.api(self.create)),
            ('GET', r'/drive/v2/files/([^/]+)', self.api(self.metadata)),
            ('DELETE', r'/drive/v2/files/([^/]+)', self.api(self.delete)),
            ('PATCH', r'/drive/v2/files/([^/]+)', self.api(self.patch)),
            ('GET', r'/dl/([^/]+)', self.api(self.download)),
            ('POST', r'/upload/drive/v2/files', self.api(self.upload)),
            ('PUT', r'/upload/drive/v2/files', self.api(self.chunk)),
            ('GET', r'/storage/v1/b', self.api(self.list_buckets)),
            ('POST', r'/storage/v1/b', self.api(self.create_bucket)),
            ('DELETE', r'/storage/v1/b/([^/]+)', self.api(self.delete_bucket)),
            ('GET', r'/storage/v1/b/([^/]+)/o', self.api(self.list_objects)),
            ('GET', r'/storage/v1/b/[^/]+/o/.+', self.api(self.object_metadata)),
            ('DELETE', r'/storage/v1/b/[^/]+/o/.+', self.api(self.delete_object)),
            ('POST', r'/storage/v1/b/[^/]+/o/.+', self.api(self.copy_object)),
            ('GET', r'/download/storage/v1/b/[^/]+/o/.+', self.api(self.object_media)),
            ('POST', r'/upload/storage/v1/b/([^/]+)/o', self.api(self.object_upload)),
            ('PUT', r'/upload/storage/v1/b/([^/]+)/o', self.api(self.chunk)),
        ]

    # ---- store ---------------------------------------------------------------------------------

    def state(self):
        with self.lock:
            items = {}
            for key, item in self.items.items():
                shown = {k: v for k, v in item.items() if k != 'content'}
                if 'content' in item:
                    shown['content_sha256'] = hashlib.sha256(item['content']).hexdigest()
                    shown['content_length'] = len(item['content'])
                items[key] = shown
            return {'items': items, 'access': sorted(self.access), 'refresh': sorted(self.refresh),
                    'revoked': sorted(self.revoked),
                    'uploads': {k: {'held': len(v['data']), 'done': v['done']} for k, v in self.uploads.items()},
                    'buckets': {name: dict({k: v for k, v in bucket.items() if k != 'objects'},
                                           objects={key: self.shown_object(o) for key, o in bucket['objects'].items()})
                                for name, bucket in self.buckets.items()}}

    @staticmethod
    def shown_object(item):
        shown = {k: v for k, v in item.items() if k != 'content'}
        shown['content_sha256'] = hashlib.sha256(item['content']).hexdigest()
        shown['content_length'] = len(item['content'])
        return shown

    def set_state(self, value):
        with self.lock:
            if 'items' in value:
                self.items = {}
                for key, item in value['items'].items():
                    item = dict(item)
                    if 'content' in item:
                        item['content'] = item['content'].encode('latin-1')
                    self.items[key] = item
            if 'access' in value:
                self.access = set(value['access'])
            if 'revoked' in value:
                self.revoked = set(value['revoked'])
                self.refresh -= self.revoked
            if 'refresh' in value:
                self.refresh = set(value['refresh'])
            if 'page_size' in value:
                self.options.page_size = int(value['page_size'])
            if 'buckets' in value:
                self.buckets = {}
                for name, bucket in value['buckets'].items():
                    bucket = dict(bucket)
                    bucket.setdefault('name', name)
                    bucket.setdefault('project', 'project1')
                    bucket.setdefault('timeCreated', rfc3339(time.time()))
                    objects = {}
                    for key, item in bucket.get('objects', {}).items():
                        item = dict(item)
                        item.setdefault('name', key)
                        item.setdefault('timeCreated', rfc3339(time.time()))
                        item.setdefault('updated', item['timeCreated'])
                        item['content'] = item.get('content', '').encode('latin-1')
                        objects[key] = item
                    bucket['objects'] = objects
                    self.buckets[name] = bucket

    # ---- the store on disk (standin.py --store) ------------------------------------------------

    def load_store(self, folder):
        """Reads what save_store wrote there (nothing when the folder holds no store)."""
        saved = read_saved_store(folder)
        if saved is None:
            return
        with self.lock:
            self.items = {}
            for key, item in saved['items'].items():
                if item.pop('stored', False):
                    item['content'] = read_content(os.path.join(folder, 'files'), key)
                self.items[key] = item
            self.next_id = saved['next_id']
            self.next_token = saved['next_token']
            self.refresh = set(saved['refresh'])
            self.revoked = set(saved['revoked'])
            self.buckets = {}
            for name, bucket in saved.get('buckets', {}).items():
                for item in bucket['objects'].values():
                    item['content'] = read_content(os.path.join(folder, 'objects'), item.pop('sha256'))
                self.buckets[name] = bucket

    def save_store(self, folder):
        """Writes the items (their contents one file each, named by the item's id), Cloud Storage's
        buckets (each object's content a file named by its SHA-256, as an object's name may be
        replaced), the counters and the refresh tokens; the item list is replaced whole, after the
        contents it names."""
        files = os.path.join(folder, 'files')
        objects = os.path.join(folder, 'objects')
        os.makedirs(files, exist_ok=True)
        os.makedirs(objects, exist_ok=True)
        with self.lock:
            items = {}
            for key, item in self.items.items():
                shown = {k: v for k, v in item.items() if k != 'content'}
                if 'content' in item:
                    shown['stored'] = True
                    write_content(files, key, item['content'],
                                  lambda path, data: os.path.getsize(path) == len(data))
                items[key] = shown
            buckets, contents = {}, set()
            for name, bucket in self.buckets.items():
                kept = {k: v for k, v in bucket.items() if k != 'objects'}
                kept['objects'] = {}
                for key, item in bucket['objects'].items():
                    digest = hashlib.sha256(item['content']).hexdigest()
                    contents.add(digest)
                    write_content(objects, digest, item['content'])
                    kept['objects'][key] = dict({k: v for k, v in item.items() if k != 'content'}, sha256=digest)
                buckets[name] = kept
            saved = {'items': items, 'next_id': self.next_id, 'next_token': self.next_token,
                     'refresh': sorted(self.refresh), 'revoked': sorted(self.revoked), 'buckets': buckets}
        save_store_list(folder, saved)
        prune_contents(files, items)
        prune_contents(objects, contents)

    def new_id(self):
        self.next_id += 1
        return 'id%05d' % self.next_id

    def resource(self, item):
        shown = {k: v for k, v in item.items() if k not in ('content', 'parents')}
        shown['parents'] = [{'id': p} for p in item['parents']]
        if item['mimeType'] != FOLDER:
            shown['fileSize'] = str(len(item.get('content', b'')))
        return shown

    def add_item(self, title, parent, mime, content=None):
        item = {'id': self.new_id(), 'title': title, 'parents': [parent], 'mimeType': mime,
                'modifiedDate': rfc3339(time.time())}
        if content is not None:
            item['content'] = content
        self.items[item['id']] = item
        return item

    # ---- sign-in -------------------------------------------------------------------------------

    def consent(self, request, match):
        target = request.query.get('redirect_uri', '')
        with self.lock:
            self.codes.add(self.options.code)
        location = target.rstrip('/') + '/?code=' + urllib.parse.quote(self.options.code)
        if 'state' in request.query:
            location += '&state=' + urllib.parse.quote(request.query['state'])
        return Response(302, '', {'Location': location})

    def token(self, request, match):
        form = dict(urllib.parse.parse_qsl(request.body.decode('utf-8'), keep_blank_values=True))
        if form.get('client_id') != self.options.client_id or form.get('client_secret') != self.options.client_secret:
            return json_response(401, {'error': 'invalid_client'})
        with self.lock:
            if form.get('grant_type') == 'authorization_code':
                if form.get('code') not in self.codes or not form.get('redirect_uri'):
                    return json_response(400, {'error': 'invalid_grant'})
                answer = {'access_token': self.issue(), 'token_type': 'Bearer', 'expires_in': 3600,
                          'refresh_token': self.options.token_prefix + 'rt1'}
                self.refresh.add(self.options.token_prefix + 'rt1')
                return json_response(200, answer)
            if form.get('grant_type') == 'refresh_token':
                if form.get('refresh_token') not in self.refresh:
                    return json_response(400, {'error': 'invalid_grant'})
                return json_response(200, {'access_token': self.issue(), 'token_type': 'Bearer', 'expires_in': 3600})
        return json_response(400, {'error': 'unsupported_grant_type'})

    def issue(self):
        token = self.options.token_prefix + 'at%d' % self.next_token
        self.next_token += 1
        self.access.add(token)
        return token

    def api(self, function):
        def checked(request, match):
            authorization = request.header('Authorization', '')
            with self.lock:
                valid = authorization.startswith('Bearer ') and authorization[7:] in self.access
            if not valid:
                return google_error(401, 'authError', 'Invalid Credentials')
            with self.lock:
                return function(request, match)
        return checked

    def permissions(self, request, match):
        return json_response(200, {'items': [{'role': 'owner'}, {'emailAddress': self.options.account}]})

    # ---- Drive v2 ------------------------------------------------------------------------------

    def listing(self, request, match):
        query = request.query.get('q', '')
        found = re.fullmatch(r"'(.*)' in parents and trashed=false", query)
        if not found:
            return google_error(400, 'invalid', 'Invalid query')
        parent = found.group(1)
        children = [self.resource(i) for i in self.items.values() if parent in i['parents']]
        # As the service: a listing names the download addresses when its fields ask for them.
        if 'downloadUrl' in request.query.get('fields', ''):
            for child in children:
                if child['mimeType'] != FOLDER:
                    child['downloadUrl'] = self.download_address(child['id'])
        start = int(request.query.get('pageToken', '0') or 0)
        size = self.options.page_size
        answer = {'items': children[start:start + size]}
        if start + size < len(children):
            raw = re.sub(r'&pageToken=[^&]*', '', request.raw_query)
            answer['nextLink'] = self.origin + '/drive/v2/files?' + raw + '&pageToken=%d' % (start + size)
        return json_response(200, answer)

    def create(self, request, match):
        body = request.json()
        parent = body['parents'][0]['id']
        if parent != 'root' and parent not in self.items:
            return google_error(404, 'notFound', 'File not found: ' + parent)
        if '\0' in body.get('title', ''):
            return google_error(400, 'invalid', 'Invalid title')
        item = self.add_item(body['title'], parent, body.get('mimeType', 'application/octet-stream'),
                             None if body.get('mimeType') == FOLDER else b'')
        return json_response(200, self.resource(item))

    def metadata(self, request, match):
        item = self.items.get(match.group(1))
        if item is None:
            return google_error(404, 'notFound', 'File not found: ' + match.group(1))
        answer = self.resource(item)
        if item['mimeType'] != FOLDER:
            answer['downloadUrl'] = self.download_address(item['id'])
        return json_response(200, answer)

    def download_address(self, item_id):
        return (self.options.download_origin or self.origin) + '/dl/' + item_id

    def delete(self, request, match):
        if match.group(1) not in self.items:
            return google_error(404, 'notFound', 'File not found: ' + match.group(1))
        doomed = [match.group(1)]
        while doomed:
            current = doomed.pop()
            self.items.pop(current, None)
            doomed += [k for k, v in self.items.items() if current in v['parents']]
        return Response(204)

    def patch(self, request, match):
        item = self.items.get(match.group(1))
        if item is None:
            return google_error(404, 'notFound', 'File not found: ' + match.group(1))
        body = request.json()
        if 'title' in body:
            item['title'] = body['title']
        if 'parents' in body:
            item['parents'] = [p['id'] for p in body['parents']]
        item['modifiedDate'] = rfc3339(time.time())
        return json_response(200, {'id': item['id'], 'title': item['title']})

    def download(self, request, match):
        item = self.items.get(match.group(1))
        if item is None:
            return google_error(404, 'notFound', 'File not found')
        return Response(200, item.get('content', b''), content_type='application/octet-stream')

    # ---- uploads -------------------------------------------------------------------------------

    @staticmethod
    def multipart(request):
        """The metadata and the data of a multipart upload, or the 400 answer for a malformed one."""
        found = re.match(r'multipart/related; boundary="([^"]+)"', request.header('Content-Type', ''))
        if not found:
            return None, None, google_error(400, 'badContent', 'Missing boundary')
        boundary = found.group(1).encode()
        body = request.body
        head = b'--' + boundary + b'\nContent-Type: application/json; charset=UTF-8\n\n'
        if not body.startswith(head) or not body.endswith(b'\n--' + boundary + b'--'):
            return None, None, google_error(400, 'badContent', 'Malformed multipart body')
        rest = body[len(head):-len(b'\n--' + boundary + b'--')]
        meta_text, separator, data = rest.partition(
            b'\n\n--' + boundary + b'\nContent-Type: application/octet-stream\n\n')
        if not separator:
            return None, None, google_error(400, 'badContent', 'Malformed multipart body')
        return json.loads(meta_text.decode('utf-8')), data, None

    def resumable(self, meta, store, path):
        upload_id = 'up%d' % self.next_id
        self.next_id += 1
        self.uploads[upload_id] = {'meta': meta, 'data': bytearray(), 'done': None, 'store': store}
        location = self.origin + path + '?uploadType=resumable&upload_id=' + upload_id
        return json_response(200, {}, {'Location': location})

    def upload(self, request, match):
        kind = request.query.get('uploadType')
        # As the service: the new file's resource names its download address when the fields ask for it.
        wants_address = 'downloadUrl' in request.query.get('fields', '')
        if kind == 'multipart':
            meta, data, refused = self.multipart(request)
            return refused or self.store(meta, data, wants_address)
        if kind == 'media':
            # The simple upload: the body is the content, the file an untitled one in the root.
            return self.store({'title': 'Untitled', 'parents': [{'id': 'root'}]}, request.body)
        if kind == 'resumable':
            return self.resumable(request.json(), lambda meta, data: self.store(meta, data, wants_address),
                                  '/upload/drive/v2/files')
        return google_error(400, 'invalid', 'Unknown upload type')

    def store(self, meta, data, wants_address=False):
        parent = meta['parents'][0]['id']
        if parent != 'root' and parent not in self.items:
            return google_error(404, 'notFound', 'File not found: ' + parent)
        item = self.add_item(meta['title'], parent, 'application/octet-stream', bytes(data))
        answer = self.resource(item)
        if wants_address:
            answer['downloadUrl'] = self.download_address(item['id'])
        return json_response(200, answer)

    def chunk(self, request, match):
        upload = self.uploads.get(request.query.get('upload_id', ''))
        if upload is None:
            return google_error(404, 'notFound', 'No such upload')
        found = re.fullmatch(r'bytes (\*|(\d+)-(\d+))/(\*|\d+)', request.header('Content-Range', ''))
        if not found:
            return google_error(400, 'badRequest', 'Bad Content-Range')
        if upload['done'] is not None:
            return json_response(200, upload['done'])
        held = len(upload['data'])
        if found.group(1) != '*':
            first, last = int(found.group(2)), int(found.group(3))
            # A body shorter than its range is a chunk cut while it was stored: what arrived is kept.
            if first != held or len(request.body) > last - first + 1:
                return google_error(400, 'badRequest', 'Chunk at %d, held %d' % (first, held))
            total = found.group(4)
            if total == '*' and len(request.body) == last - first + 1 and len(request.body) % MULTIPLE:
                return google_error(400, 'badRequest', 'Chunk size not a multiple of 256 KiB')
            upload['data'] += request.body
            held = len(upload['data'])
            if total != '*' and int(total) == held:
                answer = upload['store'](upload['meta'], upload['data'])
                if answer.code == 200:
                    upload['done'] = json.loads(answer.body)
                return answer
        elif found.group(4) != '*' and int(found.group(4)) == held and held > 0:
            answer = upload['store'](upload['meta'], upload['data'])
            upload['done'] = json.loads(answer.body)
            return answer
        headers = {'Range': 'bytes=0-%d' % (held - 1)} if held else {}
        return Response(308, '', headers)

    # ---- Cloud Storage JSON v1 -----------------------------------------------------------------

    @staticmethod
    def raw_parts(request):
        """The components of the path as sent ("%2F" inside an object name stays one component)."""
        return [urllib.parse.unquote(part) for part in request.raw_path.split('/')]

    @staticmethod
    def object_name_refused(name):
        try:
            size = len(name.encode('utf-8'))
        except UnicodeEncodeError:
            size = 0
        if 0 < size <= 1024:
            return None
        return google_error(400, 'invalid', 'The object name is invalid: ' + name[:64])

    def bucket_resource(self, bucket):
        return {'kind': 'storage#bucket', 'name': bucket['name'], 'timeCreated': bucket['timeCreated']}

    def object_resource(self, bucket, item):
        return {'kind': 'storage#object', 'bucket': bucket['name'], 'name': item['name'],
                'timeCreated': item['timeCreated'], 'updated': item['updated'], 'size': str(len(item['content']))}

    def missing_bucket(self, name):
        return google_error(404, 'notFound', 'The specified bucket does not exist: ' + name)

    def paged(self, request, entries):
        start = int(request.query.get('pageToken', '0') or 0)
        size = self.options.page_size
        answer = entries[start:start + size]
        return answer, (str(start + size) if start + size < len(entries) else None)

    def list_buckets(self, request, match):
        project = request.query.get('project', '')
        if not project:
            return google_error(400, 'required', 'Required parameter: project')
        buckets = sorted((b for b in self.buckets.values() if b['project'] == project), key=lambda b: b['name'])
        page, token = self.paged(request, [self.bucket_resource(b) for b in buckets])
        answer = {'kind': 'storage#buckets', 'items': page}
        if token:
            answer['nextPageToken'] = token
        return json_response(200, answer)

    def create_bucket(self, request, match):
        project = request.query.get('project', '')
        name = request.json().get('name', '')
        if not project:
            return google_error(400, 'required', 'Required parameter: project')
        if not BUCKET_NAME.fullmatch(name):
            return google_error(400, 'invalid', 'Invalid bucket name: ' + name)
        if name in self.buckets:
            return google_error(409, 'conflict', 'You already own this bucket. Please select another name.')
        bucket = {'name': name, 'project': project, 'timeCreated': rfc3339(time.time()), 'objects': {}}
        self.buckets[name] = bucket
        return json_response(200, self.bucket_resource(bucket))

    def delete_bucket(self, request, match):
        bucket = self.buckets.get(match.group(1))
        if bucket is None:
            return self.missing_bucket(match.group(1))
        if bucket['objects']:
            return google_error(409, 'conflict', 'The bucket you tried to delete is not empty.')
        del self.buckets[match.group(1)]
        return Response(204)

    def list_objects(self, request, match):
        bucket = self.buckets.get(match.group(1))
        if bucket is None:
            return self.missing_bucket(match.group(1))
        prefix = request.query.get('prefix', '')
        delimiter = request.query.get('delimiter', '')
        entries = {}
        for name, item in bucket['objects'].items():
            if not name.startswith(prefix):
                continue
            rest = name[len(prefix):]
            cut = rest.find(delimiter) if delimiter else -1
            if cut >= 0:
                entries[prefix + rest[:cut + len(delimiter)]] = None
            else:
                entries[name] = item
        page, token = self.paged(request, sorted(entries.items()))
        answer = {'kind': 'storage#objects'}
        prefixes = [name for name, item in page if item is None]
        items = [dict(self.object_resource(bucket, item), mediaLink=self.media_link(bucket, item))
                 for name, item in page if item is not None]
        if prefixes:
            answer['prefixes'] = prefixes
        if items:
            answer['items'] = items
        if token:
            answer['nextPageToken'] = token
        return json_response(200, answer)

    def find_object(self, bucket_name, name):
        """(bucket, object), or (None, the answer for a missing one)."""
        bucket = self.buckets.get(bucket_name)
        if bucket is None:
            return None, self.missing_bucket(bucket_name)
        item = bucket['objects'].get(name)
        if item is None:
            return None, google_error(404, 'notFound', 'No such object: %s/%s' % (bucket_name, name))
        return bucket, item

    def object_metadata(self, request, match):
        parts = self.raw_parts(request)  # '', storage, v1, b, bucket, o, name
        if len(parts) != 7:
            return google_error(400, 'invalid', 'Malformed object path')
        bucket, item = self.find_object(parts[4], parts[6])
        if bucket is None:
            return item
        answer = self.object_resource(bucket, item)
        answer['mediaLink'] = self.media_link(bucket, item)
        return json_response(200, answer)

    def media_link(self, bucket, item):
        origin = self.options.download_origin or self.origin
        return '%s/download/storage/v1/b/%s/o/%s?generation=1&alt=media' % (
            origin, urllib.parse.quote(bucket['name'], safe=''), urllib.parse.quote(item['name'], safe=''))

    def object_media(self, request, match):
        parts = self.raw_parts(request)  # '', download, storage, v1, b, bucket, o, name
        if len(parts) != 8:
            return google_error(400, 'invalid', 'Malformed object path')
        bucket, item = self.find_object(parts[5], parts[7])
        if bucket is None:
            return item
        return Response(200, item['content'], content_type='application/octet-stream')

    def delete_object(self, request, match):
        parts = self.raw_parts(request)
        if len(parts) != 7:
            return google_error(400, 'invalid', 'Malformed object path')
        bucket, item = self.find_object(parts[4], parts[6])
        if bucket is None:
            return item
        del bucket['objects'][item['name']]
        return Response(204)

    def copy_object(self, request, match):
        parts = self.raw_parts(request)  # '', storage, v1, b, sb, o, so, copyTo, b, db, o, do
        if len(parts) != 12 or parts[7] != 'copyTo' or parts[8] != 'b' or parts[10] != 'o':
            return google_error(400, 'invalid', 'Malformed copy path')
        source_bucket, source = self.find_object(parts[4], parts[6])
        if source_bucket is None:
            return source
        return self.put_object(parts[9], parts[11], source['content'])

    def put_object(self, bucket_name, name, content):
        bucket = self.buckets.get(bucket_name)
        if bucket is None:
            return self.missing_bucket(bucket_name)
        refused = self.object_name_refused(name)
        if refused:
            return refused
        now = rfc3339(time.time())
        item = {'name': name, 'timeCreated': now, 'updated': now, 'content': bytes(content)}
        bucket['objects'][name] = item
        return json_response(200, dict(self.object_resource(bucket, item), mediaLink=self.media_link(bucket, item)))

    def object_upload(self, request, match):
        bucket_name = match.group(1)
        kind = request.query.get('uploadType')
        if kind == 'multipart':
            meta, data, refused = self.multipart(request)
            return refused or self.put_object(bucket_name, meta.get('name', ''), data)
        if kind == 'media':
            # The simple upload: the body is the content, the name in the query (the benchmark's plain
            # client).
            return self.put_object(bucket_name, request.query.get('name', ''), request.body)
        if kind == 'resumable':
            meta = request.json()
            if bucket_name not in self.buckets:
                return self.missing_bucket(bucket_name)
            refused = self.object_name_refused(meta.get('name', ''))
            if refused:
                return refused
            return self.resumable(meta, lambda m, data: self.put_object(bucket_name, m.get('name', ''), data),
                                  '/upload/storage/v1/b/%s/o' % urllib.parse.quote(bucket_name, safe=''))
        return google_error(400, 'invalid', 'Unknown upload type')
