#include "internal/serial/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::serial {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

platform::Error ErrnoError(int err) { return platform::MakeError(ErrnoText(err)); }

bool BaudConstant(int baud, speed_t& out) {
  struct Entry {
    int baud;
    speed_t value;
  };
  static constexpr Entry kTable[] = {
      {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
      {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
      {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
      {921600, B921600},   {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
  };
  for (const auto& e : kTable) {
    if (e.baud == baud) {
      out = e.value;
      return true;
    }
  }
  return false;
}

}  // namespace

platform::Result<std::shared_ptr<SerialPort>> PosixSerialPort::Open(const std::string& name,
                                                                    int baud) {
  speed_t speed;
  if (!BaudConstant(baud, speed)) {
    return platform::MakeError("open " + name + ": unsupported baud rate " + std::to_string(baud));
  }
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return platform::MakeError("open " + name + ": " + ErrnoText(errno));
  auto fail = [&](const std::string& what, int err) -> platform::Error {
    ::close(fd);
    return platform::MakeError("open " + name + ": " + what + ErrnoText(err));
  };
  if (!::isatty(fd)) return fail("", ENOTTY);
  // Another program holding an advisory lock (as serial terminals do) means the port is in use.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    return fail("", err == EWOULDBLOCK ? EBUSY : err);
  }
  if (::ioctl(fd, TIOCEXCL) != 0) return fail("", errno);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail("", errno);
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return fail("", errno);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail("", errno);
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return fail("", errno);
  return std::shared_ptr<SerialPort>(new PosixSerialPort(fd, wakeFd));
}

platform::Result<std::shared_ptr<SerialPort>> OpenPosixSerialPort(const std::string& name,
                                                                  int baud) {
  return PosixSerialPort::Open(name, baud);
}

PosixSerialPort::~PosixSerialPort() {
  (void)Close();
  ::close(wakeFd_);
}

platform::Status PosixSerialPort::Close() {
  if (closed_.exchange(true)) return platform::Status::Ok();
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  std::unique_lock lock(fdMu_);
  // Leave the line shareable for the next open (the exclusive flag outlives our descriptor
  // while another one is open).
  ::ioctl(fd_, TIOCNXCL);
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return ErrnoError(errno);
  return platform::Status::Ok();
}

platform::Result<std::size_t> PosixSerialPort::Read(std::span<char> buffer) {
  std::shared_lock lock(fdMu_);
  if (closed_.load()) return platform::MakeError("port closed");
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  int rc;
  do {
    rc = ::poll(fds, 2, readTimeoutMs_.load());
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return ErrnoError(errno);
  if (closed_.load() || (fds[1].revents & POLLIN)) return platform::MakeError("port closed");
  if (rc == 0) return std::size_t{0};
  if (fds[0].revents & POLLNVAL) return ErrnoError(EBADF);
  if (fds[0].revents & POLLIN) {
    ssize_t n;
    do {
      n = ::read(fd_, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::size_t{0};
    if (n < 0) return ErrnoError(errno);
    // Nothing read: a raw tty (VMIN 0, VTIME 0) also answers so when the bytes that woke the
    // poll were flushed before the read (ResetInputBuffer from another thread). Only a line
    // that still shows a hang-up is gone.
    pollfd again{fd_, POLLIN, 0};
    int hung;
    do {
      hung = ::poll(&again, 1, 0);
    } while (hung < 0 && errno == EINTR);
    if (hung > 0 && (again.revents & (POLLHUP | POLLERR | POLLNVAL))) return ErrnoError(EIO);
    return std::size_t{0};
  }
  // POLLHUP or POLLERR without data: the device is gone.
  return ErrnoError(EIO);
}

platform::Result<std::size_t> PosixSerialPort::Write(std::string_view bytes) {
  std::shared_lock lock(fdMu_);
  if (closed_.load()) return platform::MakeError("port closed");
  for (;;) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ErrnoError(errno);
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    const int rc = ::poll(fds, 2, kWriteTimeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return ErrnoError(errno);
    if (rc == 0) return platform::MakeError("write timeout");
    if (closed_.load() || (fds[1].revents & POLLIN)) return platform::MakeError("port closed");
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return ErrnoError(EIO);
  }
}

platform::Status PosixSerialPort::ResetInputBuffer() {
  std::shared_lock lock(fdMu_);
  if (closed_.load()) return platform::MakeError("port closed");
  if (::tcflush(fd_, TCIFLUSH) != 0) return ErrnoError(errno);
  return platform::Status::Ok();
}

platform::Status PosixSerialPort::ResetOutputBuffer() {
  std::shared_lock lock(fdMu_);
  if (closed_.load()) return platform::MakeError("port closed");
  if (::tcflush(fd_, TCOFLUSH) != 0) return ErrnoError(errno);
  return platform::Status::Ok();
}

platform::Status PosixSerialPort::SetReadTimeout(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0 || timeout.count() > 60000) {
    return platform::MakeError("read timeout out of range");
  }
  readTimeoutMs_.store(static_cast<int>(timeout.count()));
  return platform::Status::Ok();
}

platform::Status PosixSerialPort::SetModemLine(int bit, bool on) {
  std::shared_lock lock(fdMu_);
  if (closed_.load()) return platform::MakeError("port closed");
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return ErrnoError(errno);
  return platform::Status::Ok();
}

platform::Status PosixSerialPort::SetDTR(bool on) { return SetModemLine(TIOCM_DTR, on); }
platform::Status PosixSerialPort::SetRTS(bool on) { return SetModemLine(TIOCM_RTS, on); }

}  // namespace quorvel::serial
