// A file written under a temporary name beside its destination and renamed over it only once
// complete, so a run that fails leaves neither a partial file nor a changed old one.
#pragma once

#include <string>

class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();  // removes the temporary file unless committed
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary file. False with a one-line reason when the destination cannot be
  // written.
  bool create(const std::string& destination, std::string& error);
  int descriptor() const { return fd; }
  // Writes all of `text`.
  bool write(const std::string& text, std::string& error);
  // Closes the temporary file and renames it to the destination.
  bool commit(std::string& error);
  const std::string& destinationPath() const { return destination; }

 private:
  std::string destination;
  std::string temporary;
  int fd = -1;
  bool committed = false;
};
