#!/usr/bin/python3
"""Validates JSON documents against a schema (JSON Schema draft 2020-12)
with python3-jsonschema.

    validate.py SCHEMA FILE_OR_DIRECTORY...

A directory stands for every *.json and *.jsonl file in it. A *.jsonl file
(JSON Lines) holds one document a line. Fails when a document is no strict
JSON (no NaN, no raw control characters), does not match the schema, or when
there is no document at all.
"""
import json
import pathlib
import sys

import jsonschema


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def files(arguments):
    for argument in arguments:
        path = pathlib.Path(argument)
        if path.is_dir():
            yield from sorted(list(path.glob("*.json")) + list(path.glob("*.jsonl")))
        else:
            yield path


def documents(arguments):
    """(name, text) of every document: a whole *.json file, or a line of a
    *.jsonl file."""
    for path in files(arguments):
        text = path.read_bytes().decode("utf-8")
        if path.suffix == ".jsonl":
            lines = text.split("\n")
            if lines[-1] != "":
                yield f"{path}: last line", None
            for number, line in enumerate(lines[:-1], 1):
                yield f"{path}:{number}", line
        else:
            yield str(path), text


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    schema = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    count = 0
    failed = 0
    for path, text in documents(sys.argv[2:]):
        count += 1
        if text is None:
            print(f"{path}: does not end with a line end")
            failed += 1
            continue
        try:
            document = json.loads(text, parse_constant=reject_constant)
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
