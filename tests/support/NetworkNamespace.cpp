/*
 * Gives a test a network of its own: a thread leaves the machine's network namespace, and links
 * and addresses there are then changed over a netlink routing socket. The link functions build one
 * message with start, body and attribute, hand it to send, and turn the errno value it answers
 * into a reason. They act on the namespace of the calling thread, so they belong inside the body
 * given to runInOwnNetworkNamespace; called elsewhere they would change the machine's own links.
 */
#include "tests/support/NetworkNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace testsupport {

bool runInOwnNetworkNamespace(const std::function<void()>& body, std::string& reason) {
  bool ran = false;
  // The worker writes ran and reason by reference; the join makes them readable here without a
  // lock. An exception leaving body would end the process, as it would leave a thread's function.
  std::thread worker([&] {
    // unshare moves only this thread: the namespace belongs to the task, not to the process.
    if (unshare(CLONE_NEWNET) != 0) {
      reason = std::string("cannot make a network namespace: ") + strerror(errno);
      return;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
      request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
      up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0) close(fd);
    if (!up) {
      reason = std::string("cannot bring the loopback interface up: ") + strerror(errno);
      return;
    }
    ran = true;
    body();
  });
  worker.join();
  return ran;
}

}  // namespace testsupport

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace testsupport {

namespace {

// One routing request under construction: the header, its fixed part and attributes.
struct SRequest {
  // Zeroed, so padding and unset fields reach the kernel as zero. Callers keep the whole message
  // within these 1024 bytes.
  alignas(nlmsghdr) char bytes[1024] = {};
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes); }
  template <class T>
  T* body() {
    return reinterpret_cast<T*>(NLMSG_DATA(header()));
  }
  // Appends at the aligned end of the message, so start must have set nlmsg_len. rta_len leaves
  // out the padding and nlmsg_len includes it: "ifb" gives 4 + 3 = 7, and the message grows by 8.
  rtattr* attribute(unsigned short type, const void* data, size_t length) {
    nlmsghdr* h = header();
    auto* at = reinterpret_cast<rtattr*>(bytes + NLMSG_ALIGN(h->nlmsg_len));
    at->rta_type = type;
    at->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    if (length) memcpy(RTA_DATA(at), data, length);
    h->nlmsg_len = NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(at->rta_len);
    return at;
  }
  // Stretches the nest over all that was appended since it was opened. For "dummy" that is its own
  // 4 bytes plus 4 + 5 padded to 12, so 16.
  void close(rtattr* nest) { nest->rta_len = static_cast<unsigned short>(bytes + header()->nlmsg_len - reinterpret_cast<char*>(nest)); }
};

// Sends the request and waits for the kernel's acknowledgement; 0 or the kernel's errno value.
int send(SRequest& request) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  // NLM_F_ACK asks for an answer on success too; without it the recv below would wait for nothing.
  request.header()->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  request.header()->nlmsg_seq = 1;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int error = 0;
  if (sendto(fd, request.bytes, request.header()->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) < 0) {
    error = errno;
  } else {
    alignas(nlmsghdr) char answer[4096];
    const ssize_t got = recv(fd, answer, sizeof(answer), 0);
    if (got < 0) {
      error = errno;
    } else {
      const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
      // An acknowledgement also has the type NLMSG_ERROR, with error 0. A refusal carries a
      // negative errno value, so -17 is returned as 17.
      if (!NLMSG_OK(h, static_cast<int>(got)) || h->nlmsg_type != NLMSG_ERROR)
        error = EPROTO;
      else
        error = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
    }
  }
  ::close(fd);
  return error;
}

// Sets the length to header plus fixed part, 16 + 16 = 32 for an ifinfomsg; the first attribute
// goes there.
void start(SRequest& request, unsigned short type, unsigned short flags, size_t bodyLength) {
  request.header()->nlmsg_len = static_cast<unsigned>(NLMSG_LENGTH(bodyLength));
  request.header()->nlmsg_type = type;
  request.header()->nlmsg_flags = flags;
}

}  // namespace

bool addStandaloneLink(const std::string& name, std::string& reason) {
  int error = 0;
  for (const char* kind : {"dummy", "ifb"}) {
    SRequest request;
    start(request, RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, sizeof(ifinfomsg));
    request.body<ifinfomsg>()->ifi_family = AF_UNSPEC;
    request.attribute(IFLA_IFNAME, name.c_str(), name.size() + 1);
    rtattr* info = request.attribute(IFLA_LINKINFO, nullptr, 0);
    request.attribute(IFLA_INFO_KIND, kind, strlen(kind));
    request.close(info);
    error = send(request);
    // Just the errors that can mean an unknown link kind lead on to the next kind. Success, or
    // EEXIST for a name in use, ends the loop.
    if (error != EOPNOTSUPP && error != ENOENT) break;
  }
  if (error) reason = std::string("cannot add a link: ") + strerror(error);
  return error == 0;
}

bool addIpv4Address(const std::string& name, const std::string& address, int prefixLength, std::string& reason) {
  const unsigned index = if_nametoindex(name.c_str());
  in_addr value{};
  if (index == 0 || inet_pton(AF_INET, address.c_str(), &value) != 1) {
    reason = "no such link or address: " + name + " " + address;
    return false;
  }
  SRequest request;
  start(request, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, sizeof(ifaddrmsg));
  ifaddrmsg* body = request.body<ifaddrmsg>();
  body->ifa_family = AF_INET;
  body->ifa_prefixlen = static_cast<unsigned char>(prefixLength);
  body->ifa_index = index;
  request.attribute(IFA_LOCAL, &value, sizeof(value));
  request.attribute(IFA_ADDRESS, &value, sizeof(value));
  const int error = send(request);
  if (error) reason = std::string("cannot add an address: ") + strerror(error);
  return error == 0;
}

bool deleteLink(const std::string& name, std::string& reason) {
  const unsigned index = if_nametoindex(name.c_str());
  if (index == 0) {
    reason = "no such link: " + name;
    return false;
  }
  SRequest request;
  start(request, RTM_DELLINK, 0, sizeof(ifinfomsg));
  request.body<ifinfomsg>()->ifi_family = AF_UNSPEC;
  request.body<ifinfomsg>()->ifi_index = static_cast<int>(index);
  const int error = send(request);
  if (error) reason = std::string("cannot delete a link: ") + strerror(error);
  return error == 0;
}

}  // namespace testsupport
