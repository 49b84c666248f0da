// The document base: a title and a path, and the new / open / save flow around the document's own
// Serialize. Messages go through the host; a document without a host writes them to stderr.
#pragma once

#include <string>
#include <string_view>

#include "CmdTarget.h"
#include "Host.h"

namespace fw {

class Archive;

class Document : public CmdTarget {
  public:
    Document() = default;
    ~Document() override = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const std::string& GetTitle() const { return m_strTitle; }
    void SetTitle(std::string title) { m_strTitle = std::move(title); }
    const std::string& GetPathName() const { return m_strPathName; }
    // Sets the path and the title to its file-name part.
    void SetPathName(const std::string& path);

    void SetHost(Host* host) { m_pHost = host; }
    Host* GetHost() const { return m_pHost; }

    // Starts a new, unnamed document: the base clears the path. False stops the new document.
    virtual bool OnNewDocument();

    // Opens the file at path into the document.
    // - A file that cannot be opened or read, or that is no regular file (a FIFO, a device
    //   node: looked at without blocking, never read): a message with the reason; the document
    //   is left as it was; false.
    // - A file of zero length: accepted without Serialize; the document takes its name; true.
    // - Otherwise Serialize with a loading archive. When the file ends too early or its content
    //   is unusable: the message of an unexpected file format (exclamation) and OnNewDocument;
    //   false.
    //   Success: the document takes the file's name; true.
    virtual bool OnOpenDocument(const std::string& path);

    // Saves the document to path through Serialize with a storing archive.
    // - A symbolic link is written through: the file it leads to gets the bytes (and is created
    //   when the link leads nowhere yet); the link stays.
    // - Only a regular file is written: a device node, a FIFO or a socket is refused with a
    //   message and left alone, and so is a directory.
    // - The bytes go to a temporary file beside the target, which replaces the old file only
    //   once everything has been written and flushed to the disk, so a failure half-way leaves
    //   the old file as it was. The new file gets the old one's owner, group and mode.
    // - A file with more than one name (hard links), or whose owner and group a new file
    //   cannot be given, is written in place, so that it stays the same file. Its old content
    //   is copied beside it first and put back when the write fails half-way.
    // A failure is reported with its reason and gives false. Success: the document takes the
    // file's name; true.
    virtual bool OnSaveDocument(const std::string& path);

    // Writes the document's content to path exactly as OnSaveDocument does, but shows no
    // message and leaves the document's name alone: a copy kept on the side. Empty on
    // success, otherwise the reason the copy could not be written.
    std::string SaveCopy(const std::string& path);

    // Stores or loads the document's content, one byte at a time.
    virtual void Serialize(Archive& ar);

  protected:
    // A message box through the host (caption: the application's name), or stderr without one.
    int ReportMessage(std::string_view text, unsigned type);

  private:
    std::string m_strTitle;
    std::string m_strPathName;
    Host* m_pHost = nullptr;
};

}  // namespace fw
