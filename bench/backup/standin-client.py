#!/usr/bin/python3
# The backup benchmark's plain client of the cloud stand-ins (tests/fakes/google.py, dropbox.py): curl
# config files that move a whole tree in one curl process each, over the connections curl keeps.
#
#   standin-client.py grant <host:port> <token>               the google stand-in accepts <token> from now on
#   standin-client.py upload <host:port> <token> <folder> [<service>]     config: every file of the
#                                                             folder, one simple upload each (stdout)
#   standin-client.py download <host:port> <token> <folder> [<service> <source folder>]   config: every
#                                                             file uploaded, fetched into the folder
# <service> is "gdrive" (the default: Drive's simple upload into the root; the download takes the
# upload's answers on stdin for the items' ids), "gcs" (Cloud Storage's simple upload into the bucket
# "tessaly" under "plain/", the file's path in the tree as the object's name) or "dropbox" (the content
# host's "files_put" into the root as "plain-<n>", n counting the tree's files in the upload's order).
# For gcs and dropbox the download lists the source folder again for the names.
# The token goes into the config, which the caller writes with mode 0600; the stand-in's certificate
# is the test authority's, not this client's to trust (curl --insecure).
import json
import os
import ssl
import sys
import urllib.parse
import urllib.request


def quoted(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def transfer(lines, url, token, extra):
    lines += ['url = ' + quoted(url), 'insecure', 'silent', 'show-error', 'fail',
              'header = ' + quoted('Authorization: Bearer ' + token)] + extra + ['next']


def tree_files(folder):
    """The regular files of the tree (links left out), relative, in a fixed order."""
    found = []
    for top, folders, names in os.walk(folder):
        folders.sort()
        for name in sorted(names):
            path = os.path.join(top, name)
            if not os.path.islink(path) and os.path.isfile(path):
                found.append(os.path.relpath(path, folder))
    return found


def main():
    action, host, token = sys.argv[1:4]
    origin = 'https://' + host
    if action == 'grant':
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        state = json.load(urllib.request.urlopen(origin + '/_fake/state', context=context))
        body = json.dumps({'access': state['access'] + [token]}).encode()
        urllib.request.urlopen(urllib.request.Request(origin + '/_fake/state', body, method='POST'), context=context)
        return
    folder = sys.argv[4]
    service = sys.argv[5] if len(sys.argv) > 5 else 'gdrive'
    lines = []
    octets = 'header = "Content-Type: application/octet-stream"'
    if service != 'gdrive':
        source = folder if action == 'upload' else sys.argv[6]
        for number, relative in enumerate(tree_files(source)):
            if service == 'gcs':
                name = urllib.parse.quote('plain/' + relative, safe='')
                if action == 'upload':
                    transfer(lines, origin + '/upload/storage/v1/b/tessaly/o?uploadType=media&name=' + name, token,
                             ['data-binary = ' + quoted('@' + os.path.join(source, relative)), octets])
                else:
                    transfer(lines, origin + '/download/storage/v1/b/tessaly/o/' + name + '?alt=media', token,
                             ['output = ' + quoted(os.path.join(folder, str(number)))])
            elif action == 'upload':
                transfer(lines, origin + '/1/files_put/auto/plain-%d' % number, token,
                         ['upload-file = ' + quoted(os.path.join(source, relative)), octets])
            else:
                transfer(lines, origin + '/1/files/auto//plain-%d' % number, token,
                         ['output = ' + quoted(os.path.join(folder, str(number)))])
    elif action == 'upload':
        for relative in tree_files(folder):
            transfer(lines, origin + '/upload/drive/v2/files?uploadType=media', token,
                     ['data-binary = ' + quoted('@' + os.path.join(folder, relative)), octets])
    else:
        # The upload's answers, one file resource after the other.
        text, ids, at = sys.stdin.read(), [], 0
        decoder = json.JSONDecoder()
        while True:
            found = text.find('{', at)
            if found < 0:
                break
            resource, at = decoder.raw_decode(text, found)
            ids.append(resource['id'])
        for number, item in enumerate(ids):
            transfer(lines, origin + '/dl/' + item, token, ['output = ' + quoted(os.path.join(folder, str(number)))])
    print('\n'.join(lines[:-1]))


if __name__ == '__main__':
    main()
