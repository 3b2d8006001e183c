#!/usr/bin/env python3
"""Writes the C++ source of the built-in root certificates from a PEM bundle.

Usage: make-root-certificates.py <bundle.pem> <output.cpp>
Only the certificate blocks are kept; every line ends in CR LF in the written file.
"""
import sys


def main():
    bundle, output = sys.argv[1], sys.argv[2]
    lines = []
    inside = False
    with open(bundle, encoding="ascii", errors="strict") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if line == "-----BEGIN CERTIFICATE-----":
                inside = True
            if inside:
                lines.append(line)
            if line == "-----END CERTIFICATE-----":
                inside = False
    if not lines or inside:
        sys.exit("make-root-certificates: no complete certificate in " + bundle)
    with open(output, "w", encoding="ascii") as out:
        out.write("// Generated from the system's certificate bundle at build time. Do not edit.\n")
        out.write('#include "net/rootcertificates.h"\n\n')
        out.write("namespace {\nconst char g_certificates[] =\n")
        for line in lines:
            out.write('    "%s\\r\\n"\n' % line)
        out.write(";\n}  // namespace\n\n")
        out.write("const char* builtInRootCertificates() { return g_certificates; }\n")
        out.write("size_t builtInRootCertificatesSize() { return sizeof(g_certificates) - 1; }\n")


if __name__ == "__main__":
    main()
