// The manifest's warnings: what the uninstaller accepts but will not do as its author expects.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/corvel_pack/manifest.h"

// Where each field of a manifest stood, and the registry entries by key, for the checks.
class ManifestPlaces {
public:
    struct Key {
        std::string path;  // root's long name and the names below it
        uint32_t flag;
        std::string field;
    };
    struct Value {
        std::string key, name, field;
    };

    void Add(const std::string& field, JsonPlace place) { places_[field] = place; }
    // A list of lines: "FIELD[i]" then stands at its item i. The list must outlive the checks.
    void AddList(const std::string& field, const JsonValue& list) {
        places_[field] = list.place;
        lists_[field] = &list;
    }
    void AddKey(const std::string& path, uint32_t flag, const std::string& field) { keys_.push_back(Key{path, flag, field}); }
    void AddValue(const std::string& key, const std::string& name, const std::string& field) {
        values_.push_back(Value{key, name, field});
    }
    // The place of the field, else of the nearest field that holds it, else line 1, column 1.
    JsonPlace Find(const std::string& field) const;
    const std::vector<Key>& Keys() const { return keys_; }
    const std::vector<Value>& Values() const { return values_; }

private:
    std::unordered_map<std::string, JsonPlace> places_;
    std::unordered_map<std::string, const JsonValue*> lists_;
    std::vector<Key> keys_;
    std::vector<Value> values_;
};

// A path as Windows compares it: letters in one case, '/' as '\', no separator at the end. Only
// whole characters are changed: the second byte of a double-byte character stays as it is.
std::string FoldPath(const std::string& path, unsigned codePage);

// Adds the warnings; the lines that the writer takes for the same are read from manifest.info.
// With wholeScript (the manifest had no error) what inspect says of the composed script is added
// too, at the place of the field it is about.
void CheckManifest(const Manifest& manifest, const ManifestPlaces& places, bool wholeScript,
                   std::vector<Diagnostic>& diagnostics);
