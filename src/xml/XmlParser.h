// Reads one XML document with expat and hands each element start and end,
// with its attributes and its collected text, to one XmlContentHandler.
// Every failure leaves ParseUrl as one ProgramException naming the file and,
// where known, the line and column.
#pragma once

#include "xml/SaxErrorHandler.h"
#include "xml/XmlAttributeList.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class XmlContentHandler;
struct XML_ParserStruct;

class XmlParser {
public:
    // The files we read come from a download server, so a hostile one must
    // not make us hold unbounded memory. Our tables are a few levels deep and
    // their texts short; these bounds are far above any real file.
    static constexpr int kMaxDepth = 256;
    // Sum of the texts of all open elements (the root's text alone gathers
    // the whitespace between all its children).
    static constexpr std::size_t kMaxCollectedText = 8 * 1024 * 1024;
    // The most bytes one piece of markup (a tag with its attributes, a
    // comment, a processing instruction, a CDATA section) may have. The
    // reader takes such a piece in one go and reparses it as more of it
    // arrives, so a huge one would cost time that grows with its square; it
    // is refused before the reader has seen it whole.
    static constexpr std::size_t kMaxMarkupBytes = 64 * 1024;

    // Throws the assertion text when the reader cannot be created.
    XmlParser();
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Parses the local file at path and delivers its events to handler.
    // Returns only when the whole document was read and the handler accepted
    // every event. Otherwise throws ProgramException
    // "XmlParser::ParseUrl:URL = <path>\n<reason>": the reason is the
    // reader's message followed by "Line Number = <l>\nColumn Number = <c>",
    // or the handler's exception text followed by a line break. Exceptions
    // of other types thrown by the handler leave unchanged. A null handler
    // throws the assertion text. The parser may be used again afterwards.
    void ParseUrl(const std::filesystem::path& path, XmlContentHandler* handler);

    // Number of currently open elements (the one being started not counted,
    // the one being ended no longer counted).
    [[nodiscard]] int Depth() const { return m_depth; }

private:
    struct ReaderDeleter {
        void operator()(XML_ParserStruct* reader) const;
    };

    void PrepareReader();
    [[nodiscard]] bool ReadDocument(const std::filesystem::path& path);

    // The reader's events.
    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);
    void characters(const char* chunk, int length);

    template <typename Call> void CallHandler(Call&& call);
    void StopWithReaderError(const std::string& message);
    void ReportReaderError();
    [[nodiscard]] SaxLocation CurrentLocation() const;
    void Stop();

    template <typename Event> static void Guarded(void* self, Event&& event);
    static void OnStartElement(void* self, const char* name, const char** attributes);
    static void OnEndElement(void* self, const char* name);
    static void OnCharacters(void* self, const char* chunk, int length);
    static void OnEntityDeclaration(void* self, const char* entityName, int isParameterEntity, const char* value,
                                    int valueLength, const char* base, const char* systemId, const char* publicId,
                                    const char* notationName);

    std::unique_ptr<XML_ParserStruct, ReaderDeleter> m_reader;
    XmlAttributeList m_attributes;
    int m_depth = 0;
    XmlContentHandler* m_handler = nullptr;
    // The texts of all open elements, outermost first: an element's text
    // runs from its start in m_textStarts to the end until it ends, because
    // the text of a child is cut off again before more of its parent's
    // arrives. Its size is what kMaxCollectedText bounds.
    std::string m_text;
    std::vector<std::size_t> m_textStarts;
    SaxErrorHandler m_errorHandler;

    bool m_stopped = false;
    std::exception_ptr m_foreignException;
};
