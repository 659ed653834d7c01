#!/usr/bin/python3
"""Validates JSON documents against the report's schema (JSON Schema draft
2020-12) with python3-jsonschema.

    validate.py SCHEMA FILE_OR_DIRECTORY...

A directory stands for every *.json file in it. Fails when a document is no
strict JSON (no NaN, no raw control characters), does not match the schema,
or when there is no document at all.
"""
import json
import pathlib
import sys

import jsonschema


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def documents(arguments):
    for argument in arguments:
        path = pathlib.Path(argument)
        if path.is_dir():
            yield from sorted(path.glob("*.json"))
        else:
            yield path


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    schema = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    count = 0
    failed = 0
    for path in documents(sys.argv[2:]):
        count += 1
        try:
            document = json.loads(path.read_bytes().decode("utf-8"), parse_constant=reject_constant)
        except ValueError as error:
            print(f"{path}: {error}")
            failed += 1
            continue
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        for error in errors[:10]:
            where = "/".join(str(part) for part in error.absolute_path)
            print(f"{path}: at /{where}: {error.message[:300]}")
        if errors:
            failed += 1
    print(f"{count} documents, {failed} not valid")
    return 1 if failed or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
