#include "xml/XmlParser.h"

#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "platform/FileAccess.h"
#include "xml/XmlContentHandler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expat.h>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

// Namespace-aware names arrive as "<uri>|<local name>"; '|' can be part of
// neither a local name nor (expat refuses it there) a namespace URI.
constexpr char kNamespaceSeparator = '|';

// Files are read in blocks of this size straight into the reader's buffer.
constexpr int kReadBlockSize = 64 * 1024;

// The text buffer gives back the storage of a long text when the next parse
// starts, so an idle parser keeps at most this much.
constexpr std::size_t kKeptTextCapacity = 64 * 1024;

// What follows the last separator. Names are searched and measured by the C
// library's word-at-a-time functions: this runs twice for every element.
std::string_view LocalName(const char* name)
{
    const char* separator = std::strrchr(name, kNamespaceSeparator);
    const char* local = separator == nullptr ? name : separator + 1;
    return std::string_view(local, std::strlen(local));
}

// Follows the bytes of a document just far enough to know how long the
// current piece of markup has become: text, a tag (quoted attribute values
// may hold '>'), or a comment, CDATA section or processing instruction,
// which end only at their own closing sequence. Text and quoted values are
// skipped with memchr and the inside of tags eight bytes at a time, since
// every byte of every document passes through here.
class MarkupLength {
public:
    // Feeds bytes; false as soon as one piece of markup is longer than limit.
    bool Feed(const char* data, std::size_t size, std::size_t limit)
    {
        const char* next = data;
        const char* const end = data + size;
        while (next != end) {
            switch (m_state) {
            case State::Text: {
                const auto* open = static_cast<const char*>(std::memchr(next, '<', Remaining(next, end)));
                if (open == nullptr)
                    return true;
                m_state = State::Opening;
                m_length = 1;
                m_head[0] = '<';
                m_headSize = 1;
                next = open + 1;
                break;
            }
            case State::Opening:
                if (++m_length > limit)
                    return false;
                OpeningByte(*next++);
                break;
            case State::Tag: {
                const char* stop = FindTagStop(next, end);
                if (!Take(next, stop == end ? end : stop + 1, limit))
                    return false;
                if (stop != end)
                    TagByte(*stop);
                break;
            }
            case State::Quoted: {
                const auto* close = static_cast<const char*>(std::memchr(next, m_quote, Remaining(next, end)));
                if (!Take(next, close == nullptr ? end : close + 1, limit))
                    return false;
                if (close != nullptr)
                    m_state = State::Tag;
                break;
            }
            case State::Closing:
                if (++m_length > limit)
                    return false;
                ClosingByte(*next++);
                break;
            }
        }
        return true;
    }

private:
    enum class State { Text, Opening, Tag, Quoted, Closing };

    // The first '"', '\'' or '>' in [next, end), or end. Eight bytes are
    // looked at together: for each of the three, (x - 0x01..) & ~x & 0x80..
    // marks the bytes where x = word ^ the byte repeated is zero. A mark can
    // also appear above a true one (the borrow runs on), never below it, so
    // the lowest mark of the three is the first match.
    static const char* FindTagStop(const char* next, const char* end)
    {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t kOnes = 0x0101010101010101u;
            constexpr std::uint64_t kHighs = 0x8080808080808080u;
            const auto marks = [](std::uint64_t word, unsigned char byte) {
                const std::uint64_t x = word ^ (kOnes * byte);
                return (x - kOnes) & ~x & kHighs;
            };
            for (; Remaining(next, end) >= sizeof(std::uint64_t); next += sizeof(std::uint64_t)) {
                std::uint64_t word;
                std::memcpy(&word, next, sizeof word);
                const std::uint64_t found = marks(word, '"') | marks(word, '\'') | marks(word, '>');
                if (found != 0)
                    return next + std::countr_zero(found) / 8;
            }
        }
        while (next != end && *next != '"' && *next != '\'' && *next != '>')
            ++next;
        return next;
    }

    static std::size_t Remaining(const char* next, const char* end) { return static_cast<std::size_t>(end - next); }

    // Counts the bytes up to until as part of the current piece and moves
    // next there.
    bool Take(const char*& next, const char* until, std::size_t limit)
    {
        m_length += Remaining(next, until);
        next = until;
        return m_length <= limit;
    }

    // The first few bytes tell what kind of markup this is.
    void OpeningByte(char c)
    {
        m_head[m_headSize++] = c;
        // Nearly every piece is an element's start or end tag.
        if (m_headSize == 2 && c != '!' && c != '?') {
            m_state = State::Tag;
            TagByte(c);
            return;
        }
        const std::string_view head(m_head.data(), m_headSize);
        if (head == "<!--") {
            Until("-->");
        } else if (head == "<![CDATA[") {
            Until("]]>");
        } else if (head == "<?") {
            Until("?>");
        } else if (m_headSize >= m_head.size() || (m_headSize >= 2 && !IsPrefixOfSpecial(head))) {
            m_state = State::Tag;
            TagByte(c);
        }
    }

    static bool IsPrefixOfSpecial(std::string_view head)
    {
        for (std::string_view special : {"<!--", "<![CDATA[", "<?"}) {
            if (special.substr(0, head.size()) == head)
                return true;
        }
        return false;
    }

    void TagByte(char c)
    {
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::Quoted;
        } else if (c == '>') {
            m_state = State::Text;
        }
    }

    // The closing sequence counts only in the bytes after the opening one:
    // "<!-->" does not end the comment it starts.
    void Until(std::string_view end)
    {
        m_state = State::Closing;
        m_end = end;
        m_tailSize = 0;
    }

    void ClosingByte(char c)
    {
        if (m_tailSize == m_tail.size())
            std::memmove(m_tail.data(), m_tail.data() + 1, --m_tailSize);
        m_tail[m_tailSize++] = c;
        const std::size_t compared = std::min(m_tailSize, m_end.size());
        if (compared == m_end.size() && std::string_view(m_tail.data() + m_tailSize - compared, compared) == m_end)
            m_state = State::Text;
    }

    State m_state = State::Text;
    std::size_t m_length = 0;
    // Enough for the longest opening sequence, "<![CDATA[".
    std::array<char, 9> m_head{};
    std::size_t m_headSize = 0;
    // The last bytes of a comment, CDATA section or processing instruction,
    // as many as its longest closing sequence has.
    std::array<char, 3> m_tail{};
    std::size_t m_tailSize = 0;
    std::string_view m_end;
    char m_quote = '"';
};

std::string SystemErrorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

void XmlParser::ReaderDeleter::operator()(XML_ParserStruct* reader) const
{
    XML_ParserFree(reader);
}

XmlParser::XmlParser() : m_reader(XML_ParserCreateNS(nullptr, kNamespaceSeparator))
{
    if (!m_reader)
        ThrowAssertion("XmlParser", __LINE__);
}

XmlParser::~XmlParser() = default;

void XmlParser::ParseUrl(const std::filesystem::path& path, XmlContentHandler* handler)
{
    if (handler == nullptr)
        ThrowAssertion("XmlParser", __LINE__);

    // A handler that starts another parse on the parser it is being called
    // from would pull the reader out from under the running parse.
    if (m_handler != nullptr)
        ThrowAssertion("XmlParser", __LINE__);

    struct HandlerScope {
        XmlParser& parser;
        ~HandlerScope() { parser.m_handler = nullptr; }
    };
    m_handler = handler;
    const HandlerScope scope{*this};
    PrepareReader();
    const bool parsed = ReadDocument(path);

    if (m_foreignException)
        std::rethrow_exception(std::exchange(m_foreignException, nullptr));
    if (parsed)
        return;

    const std::string& error = m_errorHandler.ErrorText();
    const std::string reason = error.empty() ? FormatText("Error processing file: %s", path.c_str())
                                             : FormatText("URL = %s\n%s", path.c_str(), error.c_str());
    throw ProgramException(FormatText("%s::%s:%s", "XmlParser", "ParseUrl", reason.c_str()));
}

// Every parse starts from a clean reader and clean state, so a parse that
// failed half-way leaves nothing behind that could shift the next one's texts.
void XmlParser::PrepareReader()
{
    XML_Parser reader = m_reader.get();
    if (XML_ParserReset(reader, nullptr) != XML_TRUE)
        ThrowAssertion("XmlParser", __LINE__);
    XML_SetUserData(reader, this);
    XML_SetElementHandler(reader, &XmlParser::OnStartElement, &XmlParser::OnEndElement);
    XML_SetCharacterDataHandler(reader, &XmlParser::OnCharacters);
    // None of our files needs a DTD. Refusing every entity declaration shuts
    // out entity expansion attacks; external entities and the external DTD
    // are never loaded because no external entity handler is set and
    // parameter entity parsing stays off.
    XML_SetEntityDeclHandler(reader, &XmlParser::OnEntityDeclaration);
    XML_SetParamEntityParsing(reader, XML_PARAM_ENTITY_PARSING_NEVER);

    m_depth = 0;
    m_textStarts.clear();
    if (m_text.capacity() > kKeptTextCapacity)
        std::string().swap(m_text);
    else
        m_text.clear();
    m_attributes.Reset();
    m_errorHandler.Clear();
    m_stopped = false;
    m_foreignException = nullptr;
}

bool XmlParser::ReadDocument(const std::filesystem::path& path)
{
    const platform::UniqueFd file = platform::OpenForReading(path);
    if (file.Get() < 0) {
        m_errorHandler.fatalError(nullptr, FormatText("cannot open the file: %s\n", SystemErrorText(errno).c_str()));
        return false;
    }

    XML_Parser reader = m_reader.get();
    MarkupLength markup;
    for (;;) {
        void* block = XML_GetBuffer(reader, kReadBlockSize);
        if (block == nullptr) {
            ReportReaderError();
            return false;
        }
        const ssize_t length = platform::ReadSome(file.Get(), block, kReadBlockSize);
        if (length < 0) {
            m_errorHandler.fatalError(nullptr,
                                      FormatText("cannot read the file: %s\n", SystemErrorText(errno).c_str()));
            return false;
        }

        if (!markup.Feed(static_cast<const char*>(block), static_cast<std::size_t>(length), kMaxMarkupBytes)) {
            StopWithReaderError(
                FormatText("a tag, attribute, comment or other markup longer than %zu bytes\n", kMaxMarkupBytes));
            return false;
        }
        const bool last = length == 0;
        if (XML_ParseBuffer(reader, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            // A stop of our own has already recorded its reason.
            if (!m_stopped)
                ReportReaderError();
            return false;
        }
        if (last)
            return true;
    }
}

void XmlParser::startElement(const char* name, const char** attributes)
{
    if (m_depth >= kMaxDepth) {
        StopWithReaderError(FormatText("elements nested deeper than %d levels\n", kMaxDepth));
        return;
    }

    m_attributes.Reset();
    for (const char** attribute = attributes; *attribute != nullptr; attribute += 2)
        m_attributes.Add(LocalName(attribute[0]), attribute[1]);

    CallHandler([&] { m_handler->HandleElementStart(LocalName(name), m_attributes, *this); });

    m_textStarts.push_back(m_text.size());
    ++m_depth;
}

void XmlParser::endElement(const char* name)
{
    --m_depth;
    const std::size_t start = m_textStarts.back();
    m_textStarts.pop_back();
    const std::string_view text = std::string_view(m_text).substr(start);

    CallHandler([&] { m_handler->HandleElementEnd(LocalName(name), text, *this); });
    m_text.resize(start);
}

void XmlParser::characters(const char* chunk, int length)
{
    if (m_depth == 0)
        return;
    const auto size = static_cast<std::size_t>(length);
    if (size > kMaxCollectedText - m_text.size()) {
        StopWithReaderError(FormatText("more than %zu bytes of element text\n", kMaxCollectedText));
        return;
    }
    m_text.append(chunk, size);
}

// A reader that rejects an element ends the parse with its own text; the
// position is left out because the reader's text says what was wrong.
template <typename Call> void XmlParser::CallHandler(Call&& call)
{
    try {
        call();
    } catch (const ProgramException& e) {
        m_errorHandler.fatalError(nullptr, FormatText("%s\n", e.GetErrorText().c_str()));
        Stop();
    }
}

void XmlParser::StopWithReaderError(const std::string& message)
{
    const SaxLocation location = CurrentLocation();
    m_errorHandler.fatalError(&location, message);
    Stop();
}

void XmlParser::ReportReaderError()
{
    const SaxLocation location = CurrentLocation();
    m_errorHandler.fatalError(&location, FormatText("%s\n", XML_ErrorString(XML_GetErrorCode(m_reader.get()))));
}

SaxLocation XmlParser::CurrentLocation() const
{
    // expat counts columns from 0; people and editors count from 1.
    return SaxLocation{static_cast<unsigned long long>(XML_GetCurrentLineNumber(m_reader.get())),
                       static_cast<unsigned long long>(XML_GetCurrentColumnNumber(m_reader.get())) + 1};
}

void XmlParser::Stop()
{
    m_stopped = true;
    XML_StopParser(m_reader.get(), XML_FALSE);
}

// The callbacks run inside expat's C code, which an exception must not cross:
// anything thrown is kept and rethrown by ParseUrl once expat has returned.
// After a stop expat may still deliver an event or two; they are dropped so a
// handler never hears of anything after it failed.
template <typename Event> void XmlParser::Guarded(void* self, Event&& event)
{
    auto& parser = *static_cast<XmlParser*>(self);
    if (parser.m_stopped)
        return;
    try {
        event(parser);
    } catch (...) {
        parser.m_foreignException = std::current_exception();
        parser.Stop();
    }
}

void XmlParser::OnStartElement(void* self, const char* name, const char** attributes)
{
    Guarded(self, [&](XmlParser& parser) { parser.startElement(name, attributes); });
}

void XmlParser::OnEndElement(void* self, const char* name)
{
    Guarded(self, [&](XmlParser& parser) { parser.endElement(name); });
}

void XmlParser::OnCharacters(void* self, const char* chunk, int length)
{
    Guarded(self, [&](XmlParser& parser) { parser.characters(chunk, length); });
}

void XmlParser::OnEntityDeclaration(void* self, const char*, int, const char*, int, const char*, const char*,
                                    const char*, const char*)
{
    Guarded(self, [](XmlParser& parser) { parser.StopWithReaderError("entity declarations are not accepted\n"); });
}
