"""The peer of verify_bench: PyJWT verifying the same tokens with the same checks.

    pyjwt_verify.py PUBLIC_KEY_PEM TOKENS_FILE ISSUER

Verifies every token of TOKENS_FILE (one per line) once, with the key loaded beforehand, and
prints the seconds per token.
"""
import sys
import time

import jwt
from cryptography.hazmat.primitives.serialization import load_pem_public_key


def main():
    key_file, tokens_file, issuer = sys.argv[1:4]
    with open(key_file, "rb") as f:
        key = load_pem_public_key(f.read())
    with open(tokens_file) as f:
        tokens = [line.strip() for line in f if line.strip()]
    options = {"verify_aud": False}
    for token in tokens[:50]:
        jwt.decode(token, key, algorithms=["RS256"], issuer=issuer, options=options)
    start = time.perf_counter()
    for token in tokens:
        jwt.decode(token, key, algorithms=["RS256"], issuer=issuer, options=options)
    print((time.perf_counter() - start) / len(tokens))


main()
