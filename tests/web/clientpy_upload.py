#!/usr/bin/python3
"""Speaks to the web door the way the Astrometry.net project's own API client (net/client/client.py)
does, byte for byte: every call a POST with a url-encoded request-json, and the upload as a
multipart body of its own making, with a quoted boundary and bare line feeds around the
boundaries. Prints the JSON answers as one JSON line.

usage: clientpy_upload.py URL APIKEY IMAGE
"""
import json
import random
import sys
import time
from urllib.parse import urlencode
from urllib.request import Request, urlopen

api = sys.argv[1] + '/api/'
key, image = sys.argv[2], sys.argv[3]


def send(service, args, file_args=None):
    body = json.dumps(args)
    if file_args is not None:
        boundary = '===============%s==' % ''.join(random.choice('0123456789') for _ in range(19))
        headers = {'Content-Type': 'multipart/form-data; boundary="%s"' % boundary}
        pre = ('--' + boundary + '\n' + 'Content-Type: text/plain\r\n' + 'MIME-Version: 1.0\r\n'
               + 'Content-disposition: form-data; name="request-json"\r\n' + '\r\n' + body + '\n'
               + '--' + boundary + '\n' + 'Content-Type: application/octet-stream\r\n' + 'MIME-Version: 1.0\r\n'
               + 'Content-disposition: form-data; name="file"; filename="%s"' % file_args[0] + '\r\n' + '\r\n')
        post = '\n' + '--' + boundary + '--\n'
        data = pre.encode() + file_args[1] + post.encode()
    else:
        data = urlencode({'request-json': body}).encode('utf-8')
        headers = {}
    with urlopen(Request(url=api + service, headers=headers, data=data), timeout=30) as f:
        return json.loads(f.read())


login = send('login', {'apikey': key})
with open(image, 'rb') as f:
    content = f.read()
upload = send('upload', {'session': login['session'], 'publicly_visible': 'y', 'allow_modifications': 'd',
                         'allow_commercial_use': 'd', 'scale_units': 'degwidth', 'scale_lower': 2, 'scale_upper': 8},
              ('some/folder/' + image.split('/')[-1], content))
result = {'login': login, 'upload': upload}
if upload.get('status') == 'success':
    deadline = time.time() + 300
    job = None
    while time.time() < deadline and job is None:
        jobs = send('submissions/%d' % upload['subid'], {}).get('jobs', [])
        job = next((j for j in jobs if j is not None), None)
        time.sleep(0.5)
    status = None
    while time.time() < deadline and status not in ('success', 'failure'):
        status = send('jobs/%d' % job, {}).get('status')
        time.sleep(0.5)
    result['status'] = status
    result['calibration'] = send('jobs/%d/calibration' % job, {})
print(json.dumps(result))
