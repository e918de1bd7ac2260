#!/usr/bin/python3
"""Solves an image through the web door with astroquery's AstrometryNet, as a user would, and
prints what came back as one JSON line: the centre of the returned WCS and the submission id.

usage: astroquery_solve.py URL APIKEY IMAGE [SETTINGS-JSON]
"""
import json
import sys

from astropy.wcs import WCS
from astroquery.astrometry_net import AstrometryNet

url, key, image = sys.argv[1:4]
settings = json.loads(sys.argv[4]) if len(sys.argv) > 4 else {}

an = AstrometryNet()
# Both addresses: the upload goes to API_URL, the WCS download to URL.
an.URL = url
an.API_URL = url + '/api'
an.api_key = key
header = an.solve_from_image(image, force_image_upload=True, solve_timeout=300, **settings)
print()  # astroquery prints its progress dots without a line feed
if not header:
    print(json.dumps({'solved': False}))
    sys.exit(0)
wcs = WCS(header)
width, height = header['IMAGEW'], header['IMAGEH']
ra, dec = wcs.all_pix2world([[(width + 1) / 2.0, (height + 1) / 2.0]], 1)[0]
print(json.dumps({'solved': True, 'ra': float(ra), 'dec': float(dec)}))
