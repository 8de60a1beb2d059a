"""Every example manifest in the tree against docs/manifest.schema.json, and a few that the
schema must refuse, so that a schema that accepts anything fails too."""
import glob
import json
import os
import sys

import jsonschema

source = sys.argv[1]
with open(os.path.join(source, "docs", "manifest.schema.json"), encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

examples = sorted(glob.glob(os.path.join(source, "docs", "examples", "*.json")) +
                  glob.glob(os.path.join(source, "examples", "**", "*.json"), recursive=True))
failures = 0
for path in examples:
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
    for error in validator.iter_errors(manifest):
        print(f"{path}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
        failures += 1
if not examples:
    print("no example manifests found")
    failures += 1

refused = [
    {},
    {"productName": "P", "file": []},
    {"productName": "P", "files": ["C:\\a", 3]},
    {"productName": "P", "backups": [{"backupPath": "b", "targetPath": "t", "writeTime": [1, 2]}]},
    {"productName": "P", "registry": [{"key": "HKEY_CURRENT_USERS\\X"}]},
    {"productName": "P", "files": ["C:\\Files:"]},
    {"productName": "P", "codePage": 65001},
]
for manifest in refused:
    if validator.is_valid(manifest):
        print(f"the schema accepts {json.dumps(manifest)}")
        failures += 1
print(f"{len(examples)} example manifests checked, {len(refused)} refusals")
sys.exit(1 if failures else 0)
