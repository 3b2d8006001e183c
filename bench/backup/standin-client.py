#!/usr/bin/python3
# The backup benchmark's plain client of the google stand-in (tests/fakes/google.py): curl config files
# that move a whole tree in one curl process each, over the connections curl keeps.
#
#   standin-client.py grant <host:port> <token>               the stand-in accepts <token> from now on
#   standin-client.py upload <host:port> <token> <folder>     config: every file of the folder, one
#                                                             simple upload each (stdout)
#   standin-client.py download <host:port> <token> <folder>   config: every file the upload's answers
#                                                             (stdin) name, fetched into the folder
# The token goes into the config, which the caller writes with mode 0600; the stand-in's certificate
# is the test authority's, not this client's to trust (curl --insecure).
import json
import os
import ssl
import sys
import urllib.request


def quoted(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def transfer(lines, url, token, extra):
    lines += ['url = ' + quoted(url), 'insecure', 'silent', 'show-error', 'fail',
              'header = ' + quoted('Authorization: Bearer ' + token)] + extra + ['next']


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
    lines = []
    if action == 'upload':
        for top, _, names in os.walk(folder):
            for name in sorted(names):
                path = os.path.join(top, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                transfer(lines, origin + '/upload/drive/v2/files?uploadType=media', token,
                         ['data-binary = ' + quoted('@' + path), 'header = "Content-Type: application/octet-stream"'])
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
