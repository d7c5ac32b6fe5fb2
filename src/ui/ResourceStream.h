// A read-only stream over one of the program's built-in resources (the Qt
// resource system): the warning picture and the other images are read
// through it. Reads and seeks behave like a file's: reading at the end gives
// nothing and says so; a seek outside the resource fails and leaves the
// position alone.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class ResourceStream {
public:
    enum class Result {
        Ok,
        False,           // nothing (more) to read
        InvalidFunction, // a seek target outside the resource
    };
    enum class Origin { Begin, Current, End };

    // A missing resource raises the assertion.
    explicit ResourceStream(const QString& resourcePath);

    // Copies min(request, bytes left) from the position and advances. A
    // request of 0 reads 0 and succeeds; at or beyond the end: 0 and False.
    Result Read(void* buffer, uint64_t request, uint64_t& bytesRead);
    // From the start any position is taken; from the position or the end
    // the target must lie within 0 to the size.
    Result Seek(int64_t offset, Origin origin, uint64_t* newPosition = nullptr);

    [[nodiscard]] uint64_t Size() const { return static_cast<uint64_t>(m_bytes.size()); }
    [[nodiscard]] uint64_t Position() const { return m_position; }
    // Everything from the position to the end; the position moves there.
    [[nodiscard]] QByteArray ReadToEnd();

private:
    QByteArray m_bytes;
    uint64_t m_position = 0;
};
