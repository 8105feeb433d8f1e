"""Reads a file in the Prometheus text format with prometheus_client's own
parser (Debian's python3-prometheus-client), an independent reader of the
format, and prints its metric families as one JSON array:
[{"name", "type", "help", "samples": [{"name", "labels", "value"}]}].
A file the parser refuses: its error on standard error, exit status 1."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    families = []
    try:
        for fam in text_string_to_metric_families(text):
            families.append({
                "name": fam.name,
                "type": fam.type,
                "help": fam.documentation,
                "samples": [{"name": s.name, "labels": s.labels, "value": s.value}
                            for s in fam.samples],
            })
    except ValueError as e:
        print("not in the text format: %s" % e, file=sys.stderr)
        return 1
    json.dump(families, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
