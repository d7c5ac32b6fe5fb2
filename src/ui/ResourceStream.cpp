/*
 * Holds a compiled-in resource as an in-memory byte copy taken once at construction, and serves
 * reads, seeks and a read-to-end from that copy through one shared position. Every bound is
 * checked against Size(), the copy's length.
 */
#include "ui/ResourceStream.h"

#include "framework/ProgramException.h"

#include <QResource>

#include <algorithm>
#include <cstring>

ResourceStream::ResourceStream(const QString& resourcePath)
{
    const QResource resource(resourcePath);
    // An empty resource is refused like a missing one, so a constructed stream never has a Size()
    // of 0.
    if (!resource.isValid() || resource.size() == 0)
        ThrowAssertion("ResourceStream", __LINE__);
    m_bytes = resource.uncompressedData();
}

ResourceStream::Result ResourceStream::Read(void* buffer, uint64_t request, uint64_t& bytesRead)
{
    bytesRead = 0;
    if (request == 0)
        return Result::Ok;
    if (m_position >= Size())
        return Result::False;
    // Size 100, position 90, request 64: 10 bytes are copied and the position becomes 100, so the
    // next Read returns False.
    bytesRead = std::min(request, Size() - m_position);
    std::memcpy(buffer, m_bytes.constData() + m_position, bytesRead);
    m_position += bytesRead;
    return Result::Ok;
}

ResourceStream::Result ResourceStream::Seek(int64_t offset, Origin origin, uint64_t* newPosition)
{
    if (origin == Origin::Begin) {
        // Any position is taken; reading there gives nothing.
        m_position = static_cast<uint64_t>(offset);
    } else {
        // The base is made signed so that a negative offset from Current or End can fall below
        // zero and be refused, instead of wrapping around.
        const int64_t base = static_cast<int64_t>(origin == Origin::Current ? m_position : Size());
        const int64_t target = base + offset;
        if (target < 0 || target > static_cast<int64_t>(Size()))
            return Result::InvalidFunction;
        m_position = static_cast<uint64_t>(target);
    }
    if (newPosition != nullptr)
        *newPosition = m_position;
    return Result::Ok;
}

QByteArray ResourceStream::ReadToEnd()
{
    if (m_position >= Size())
        return {};
    QByteArray rest = m_bytes.mid(static_cast<qsizetype>(m_position));
    m_position = Size();
    return rest;
}
