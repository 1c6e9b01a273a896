#pragma once

#include "base/core/Properties.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

// An XML property file over a TinyXML document. While no document has been parsed without
// error, every Properties operation does nothing and answers null, false or 0.
class DomXMLFile : public Properties {
public:
    static constexpr u32 ScriptClassId = 4;
    // Elements are created up to this index of a path segment and no further: a stray
    // index must not append elements until memory runs out.
    static constexpr i32 MaxCreatedIndex = 1000000;
    // Deeper documents are refused and deeper paths do not resolve: the XML library
    // recurses once per level, also on threads with small stacks.
    static constexpr u32 MaxNestingDepth = 256;

    // Whether a load that fails writes its reason to the log, or leaves it to the caller
    // (getLoadError), which reports it in a message of its own.
    enum class LoadErrors { Logged, LeftToCaller };

    // Loads the file at path through the file system. Runs of white space in element text
    // become one blank, unless keepWhiteSpace (text such as program code keeps its lines).
    DomXMLFile(const char* name, const char* path, bool convertToUtf8, bool registerEntity,
               bool keepWhiteSpace = false, LoadErrors loadErrors = LoadErrors::Logged);
    // A new document: a declaration (version "1.0", encoding "utf-8", standalone "no") and
    // an empty root element. Nothing is written until save.
    DomXMLFile(const char* name, const char* fileName, const char* rootName);
    ~DomXMLFile() override;

    const char* getValue(const char* path) override;
    void setValue(const char* path, const char* value) override;
    bool hasProperty(const char* path) override;
    u32 getNumChildren(const char* path) override;
    bool save() override;

    // Replaces the document; sourceName names the text in error messages only. With
    // convertToUtf8 the text is read as UTF-8 (loading a file has made it so), else in the
    // encoding its byte order mark or declaration names.
    void parseText(const char* text, const char* sourceName, bool textIsUtf8, bool convertToUtf8);
    // The element the path reaches, or null. With create, missing elements below the root
    // are appended. attribute, when given, receives the text after the first '#' or null.
    // Callers may change values through the element but must not remove, insert or rename
    // elements other than by setValue: lookups continue from elements reached earlier.
    TiXmlElement* findNode(const char* path, bool create, const char** attribute = nullptr);
    bool saveAs(const char* path);

    bool isLoaded() const { return loaded; }
    // Why the last load or parse failed, e.g. "row 3, column 7: Error reading end tag."
    // (where the parser gave no place, the end of the text); empty after a success.
    const std::string& getLoadError() const { return loadError; }
    bool keepsWhiteSpace() const { return keepWhiteSpace; }
    const std::string& getFileName() const { return fileName; }
    TiXmlDocument* getDocument() const { return document.get(); }

private:
    // The last element reached at one depth of a path, so that reading name(0), name(1),
    // ... of one parent walks the siblings once instead of once per index.
    struct PathStep {
        const TiXmlElement* parent = nullptr;
        std::string name;
        i32 index = 0;
        TiXmlElement* element = nullptr;
    };

    // The last path whose final element segment had an index: its text up to that '(', the
    // element it was looked up in and that element's children of the segment's name, listed
    // in order as far as lookups have walked. A loop over "list.item(0)" .. "list.item(n)"
    // then only reads the index, and reading the list again in any order walks nothing.
    struct IndexedPath {
        std::string prefix;
        std::size_t nameStart = 0; // of the last segment within prefix
        std::size_t depth = 0;     // of the last segment
        TiXmlElement* parent = nullptr;
        std::vector<TiXmlElement*> namesakes;
        bool listedAll = false; // namesakes holds every such child
    };

    // Parses the text of the file at path; text in another encoding than UTF-8 is taken as
    // Latin-1 and converted when convertToUtf8 is set, and so are the bytes of a UTF-8 text
    // that begin no well-formed sequence. Stores path as the file name.
    void loadText(std::string text, const char* path, bool convertToUtf8);
    void logLoadError(const char* sourceName, int row, const std::string& reason) const;
    // Each sets end to where the element part of the path ends.
    TiXmlElement* findRepeated(const char* path, bool create, const char*& end);
    TiXmlElement* resolvePath(const char* path, bool create, const char*& end);
    TiXmlElement* findChild(TiXmlElement* parent, std::string_view segment, std::size_t depth,
                            bool create);
    TiXmlElement* findIndexed(TiXmlElement* parent, std::string_view name, i32 index,
                              std::size_t depth, bool create);
    // The element at index of the last indexed path's list, walking the siblings on when the
    // list does not reach it yet.
    TiXmlElement* findListed(i32 index, bool create);

    bool loaded = false;
    std::string loadError;
    bool keepWhiteSpace = false;
    LoadErrors loadErrors = LoadErrors::Logged;
    std::string fileName;
    std::unique_ptr<TiXmlDocument> document;
    TiXmlElement* root = nullptr; // the document's first element
    std::vector<PathStep> pathSteps;
    IndexedPath lastIndexed;
};
