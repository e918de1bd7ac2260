#!/usr/bin/python3
"""Solves a source list (the X and Y columns of a FITS table made by image2xy) through the web door
with astroquery's AstrometryNet.solve_from_source_list, and prints the centre of the returned WCS
as one JSON line.

usage: astroquery_sources.py URL APIKEY XYLS WIDTH HEIGHT
"""
import json
import sys

from astropy.io import fits
from astropy.wcs import WCS
from astroquery.astrometry_net import AstrometryNet

url, key, xyls = sys.argv[1:4]
width, height = int(sys.argv[4]), int(sys.argv[5])
table = fits.open(xyls)[1].data

an = AstrometryNet()
an.URL = url
an.API_URL = url + '/api'
an.api_key = key
header = an.solve_from_source_list(table['X'], table['Y'], width, height, solve_timeout=300)
print()  # astroquery prints its progress dots without a line feed
if not header:
    print(json.dumps({'solved': False}))
    sys.exit(0)
wcs = WCS(header)
ra, dec = wcs.all_pix2world([[(width + 1) / 2.0, (height + 1) / 2.0]], 1)[0]
print(json.dumps({'solved': True, 'ra': float(ra), 'dec': float(dec)}))
