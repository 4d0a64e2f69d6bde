// The sequences of dormane-access.exe over the table of Windows calls. Plain C++: the tests
// run them over a fake table on every platform.
#include "Access.h"

#include "SpeakerIdentity.h"
#include "WinUsbSystem.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

namespace dormane::access {

namespace {

// Takes the text by value and returns an upper-cased copy. The cast to unsigned char keeps
// toupper's argument in range for bytes above 0x7F, which would be negative as a plain char.
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Compares without regard to case. Every comparison of instance IDs, hardware IDs and service
// names in this file goes through here.
bool SameText(const std::string& a, const std::string& b) {
    return Upper(a) == Upper(b);
}

// A compatible ID of this class: USB\Class_03 alone or followed by &SubClass_...
bool HasClass(const Node& node, const std::string& classId) {
    // Upper-casing both sides makes the match ignore case. For example, "usb\class_03&subclass_00"
    // matches "USB\Class_03", but "USB\Class_030" does not, because a longer ID only counts when
    // an '&' follows the class.
    const std::string want = Upper(classId);
    for (const std::string& id : node.compatibleIds) {
        const std::string upper = Upper(id);
        // rfind(..., 0) == 0 is a starts-with test: it only looks for a match at position 0.
        if (upper == want || upper.rfind(want + "&", 0) == 0)
            return true;
    }
    return false;
}

// USB\VID_0D8C&PID_0082\ : how the instance ID of the speaker's composite device begins.
std::string CompositePrefix() {
    // If the ID held no "&MI_", find would return npos and substr would keep the whole ID, so the
    // prefix would then be the full hardware ID plus a backslash.
    const std::string id = kSpeakerAccessHardwareId;
    return Upper(id.substr(0, id.find("&MI_"))) + "\\";
}

// Returns a pointer into nodes, so it stays valid only while that vector is not changed. Returns
// the first case-insensitive match, or nullptr when no node has that instance ID.
const Node* FindNode(const std::vector<Node>& nodes, const std::string& instanceId) {
    for (const Node& node : nodes)
        if (SameText(node.instanceId, instanceId))
            return &node;
    return nullptr;
}

// Case-insensitive membership test. An empty list never contains anything.
bool Contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::any_of(ids.begin(), ids.end(),
                       [&](const std::string& x) { return SameText(x, id); });
}

// The erase-remove idiom drops every case-insensitive match, so duplicates of the ID go as well.
void Erase(std::vector<std::string>& ids, const std::string& id) {
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](const std::string& x) { return SameText(x, id); }),
              ids.end());
}

// Joins the items in English: {"a", "b", "c"} gives "a, b and c", {"a", "b"} gives "a and b", one
// item gives just that item, and an empty list gives "".
std::string JoinList(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// Takes the speaker lock of every composite device the nodes belong to, so that no burn
// starts while their driver changes, and none runs when it does.
bool LockAll(System& system, const std::vector<Node>& nodes,
             std::vector<std::unique_ptr<SpeakerLock>>& locks, Outcome& out,
             const char* nothingDone) {
    // The set merges nodes of the same composite device into one key, so each lock is asked for
    // once. It also puts the keys in sorted order, so the locks are taken in that order.
    std::set<std::string> keys;
    for (const Node& node : nodes)
        keys.insert(LockKeyOf(node));
    for (const std::string& key : keys) {
        std::unique_ptr<SpeakerLock> lock;
        SpeakerLockHolder holder;
        std::string reason;
        // On Busy or Failed the function returns at once with out filled in. Locks already taken
        // stay in locks, which the caller owns.
        switch (system.LockSpeaker(key, lock, holder, reason)) {
        case LockResult::Taken:
            locks.push_back(std::move(lock));
            break;
        case LockResult::Busy:
            out.exitCode = kExitSpeakerBusy;
            // nothingDone is the caller's own sentence, for example "Nothing was changed.", placed
            // before the advice to try again.
            out.message = "The speaker is busy: " + holder.Describe() +
                          " is using it, perhaps burning its firmware. " + nothingDone +
                          " Try again when it has finished.";
            return false;
        case LockResult::Failed:
            out.exitCode = kExitFailed;
            out.message =
                "The speaker cannot be locked against a burn (" + reason + "). " + nothingDone;
            return false;
        }
    }
    return true;
}

// What a run has done that a failure takes back, newest first.
class UndoList {
public:
    // Holds a reference to system, so the System must outlive the list.
    explicit UndoList(System& system) : m_system(system) {}

    // Each undo function returns whether it worked and reports a Windows error code through its
    // argument. Run turns that code into text.
    void Push(std::string what, std::function<bool(uint32_t&)> undo) {
        m_steps.push_back({std::move(what), std::move(undo)});
    }

    // Runs every undo step, newest first, then lets Windows find the given-back interfaces
    // again: only once the package is gone, so that it cannot take them a second time.
    void Run(Outcome& out) {
        // Walks the steps from the newest to the oldest. A step that fails does not stop the older
        // ones: each step's description lands in either out.undone or out.problems.
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
            uint32_t error = 0;
            if (it->undo(error))
                out.undone.push_back(it->what);
            else
                out.problems.push_back(it->what + " (" + m_system.ErrorText(error) + ")");
        }
        // Clearing the steps makes a second Run a no-op. The undo steps may have queued parents
        // through ReenumerateAfterwards while the loop ran, so the reenumeration below comes after
        // every step.
        m_steps.clear();
        for (const std::string& parent : m_reenumerate) {
            uint32_t error = 0;
            if (!m_system.Reenumerate(parent, error))
                out.problems.push_back("let Windows find the speaker again (" +
                                       m_system.ErrorText(error) +
                                       "): unplug the speaker and plug it in again");
        }
        m_reenumerate.clear();
    }

    // Called from inside undo steps. A parent is queued once, however many of its interfaces were
    // given back.
    void ReenumerateAfterwards(const std::string& parent) {
        if (!Contains(m_reenumerate, parent))
            m_reenumerate.push_back(parent);
    }

private:
    struct Step {
        std::string what;
        std::function<bool(uint32_t&)> undo;
    };
    System& m_system;
    std::vector<Step> m_steps;
    std::vector<std::string> m_reenumerate;
};

// Undoes a failed Allow and says which step failed.
Outcome Failed(System& system, UndoList& undo, const Record& original, const std::string& step,
               const std::string& why) {
    // Fills in a fresh Outcome. Steps already undone end up in out.undone, and whatever could not
    // be undone ends up in out.problems.
    Outcome out;
    out.exitCode = kExitFailed;
    // Called on every failure path, whether or not a key exists at that point. It comes before the
    // undo steps, so nothing more can be signed.
    system.DestroySigningKey();
    undo.Run(out);
    // Removes any package laid out by StagePackage that has not been removed yet.
    system.RemoveStagedPackage();
    // Only a run undone whole goes back to the record it found; otherwise the record keeps
    // naming what this run did, so that Remove can finish undoing it.
    uint32_t error = 0;
    // A failed write of the record adds a problem, which turns the message below into the "Not
    // everything could be undone" form. An empty original means there was no record before, so the
    // record is deleted instead of written.
    if (out.problems.empty() &&
        !(original.Empty() ? system.DeleteRecord(error) : system.WriteRecord(original, error)))
        out.problems.push_back("put the record back as it was (" + system.ErrorText(error) + ")");
    // step is the short phrase a caller of fail passes, such as "sign the driver package". why is
    // the error text, or the joined problems of an earlier teardown.
    out.message =
        "Allowing Dormane to reach the speaker stopped at the step \"" + step + "\": " + why + ".";
    if (out.problems.empty())
        out.message += out.undone.empty() ? " Nothing had been changed yet."
                                          : " Everything it had done is undone.";
    else
        out.message += " Not everything could be undone: " + JoinList(out.problems) +
                       ". dormane-cli access remove --all tries again.";
    return out;
}

// Gives recorded nodes back, then removes the package and the certificate once no recorded
// node needs them, and keeps the record of whatever is left.
void Teardown(System& system, const std::vector<Node>& nodes, Record& record,
              const std::vector<std::string>& targets, Outcome& out) {
    // Collects only the parents of nodes that were given back and are present in the current
    // listing, each parent once. Those are the ones Windows can look at again.
    std::vector<std::string> parents;
    for (const std::string& id : targets) {
        uint32_t error = 0;
        // A node that cannot be uninstalled stays in record.devices, so a later Remove tries it
        // again. The loop goes on with the other targets.
        if (!system.UninstallNode(id, error)) {
            out.problems.push_back("give " + id + " back to Windows' driver (" +
                                   system.ErrorText(error) + ")");
            continue;
        }
        // The ID leaves the record only after its uninstall succeeds.
        Erase(record.devices, id);
        if (const Node* node = FindNode(nodes, id);
            node && node->present && !Contains(parents, node->parentInstanceId))
            parents.push_back(node->parentInstanceId);
    }
    // The shared package and certificate go only once no device is recorded. Each field is cleared
    // only when its removal succeeds, so the record keeps naming whatever is still installed.
    if (record.devices.empty()) {
        uint32_t error = 0;
        if (!record.publishedInf.empty()) {
            if (system.RemoveFromDriverStore(record.publishedInf, error))
                record.publishedInf.clear();
            else
                out.problems.push_back("take the driver package " + record.publishedInf +
                                       " out of Windows (" + system.ErrorText(error) + ")");
        }
        if (!record.thumbprint.empty()) {
            bool gone = true;
            // Both stores are tried even if the first deletion fails. The thumbprint is cleared
            // only when both deletions succeed.
            for (CertStore store : {CertStore::Root, CertStore::TrustedPublisher}) {
                if (!system.DeleteCertificate(store, record.thumbprint, error)) {
                    gone = false;
                    out.problems.push_back(
                        std::string("delete the certificate from the ") +
                        (store == CertStore::Root ? "root" : "trusted publisher") + " store (" +
                        system.ErrorText(error) + ")");
                }
            }
            if (gone)
                record.thumbprint.clear();
        }
    }
    // Only now, with the package gone, may Windows look at the interfaces again.
    for (const std::string& parent : parents) {
        uint32_t error = 0;
        if (!system.Reenumerate(parent, error))
            out.problems.push_back("let Windows find the speaker again (" +
                                   system.ErrorText(error) +
                                   "): unplug the speaker and plug it in again");
    }
    uint32_t error = 0;
    // A record left with nothing in it is deleted rather than written. A failure here is reported,
    // but what was done stays done.
    if (record.Empty() ? !system.DeleteRecord(error) : !system.WriteRecord(record, error))
        out.problems.push_back("update the record (" + system.ErrorText(error) + ")");
}

// One DER element at data[at]: its tag, where its contents begin and how long they are.
struct Element {
    // Filled in by ReadElement. start points at the tag byte, so [start, End()) is the whole
    // element with its header.
    uint8_t tag = 0;
    size_t start = 0;  // of the element (its tag byte)
    size_t body = 0;   // of its contents
    size_t length = 0; // of its contents
    // One past the last byte of the contents. Following elements of the same parent begin here.
    size_t End() const { return body + length; }
};

// At least two bytes are needed: the tag and the first length byte. Single-byte tags only. A
// length byte of 0x80 | n means the next n bytes (1 to 4) hold the length big-endian. For example,
// 30 82 01 F4 gives tag 0x30, count 2, length 0x01F4 = 500, and body at at + 4. The indefinite
// form (count 0) is refused.
bool ReadElement(const std::vector<uint8_t>& data, size_t at, size_t limit, Element& out) {
    if (at + 2 > limit)
        return false;
    out.tag = data[at];
    out.start = at;
    size_t pos = at + 1;
    size_t length = data[pos++];
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 4 || pos + count > limit)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | data[pos++];
    }
    // Written as a subtraction, since pos never exceeds limit here, so a huge length cannot
    // overflow pos + length. The element must also fit inside its parent, not just inside data.
    if (length > limit - pos)
        return false;
    out.body = pos;
    out.length = length;
    return true;
}

// The OBJECT IDENTIFIER's contents for the dotted OIDs this file needs.
const std::vector<uint8_t> kOidSignedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const std::vector<uint8_t> kOidTrustList = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x01};

// Tag 0x06 is the DER OBJECT IDENTIFIER. The contents must equal oid byte for byte and have the
// same length.
bool IsOid(const std::vector<uint8_t>& data, const Element& e, const std::vector<uint8_t>& oid) {
    return e.tag == 0x06 && e.length == oid.size() &&
           std::equal(oid.begin(), oid.end(), data.begin() + static_cast<long>(e.body));
}

// DER's minimal length encoding. Below 0x80 it is one byte. Otherwise the bytes are gathered least
// significant first and written most significant first after 0x80 | count. For example, 500 gives
// 82 01 F4, which ReadElement reads back as long as at most 4 length bytes are used.
void PutLength(std::vector<uint8_t>& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t bytes[sizeof(size_t)];
    int count = 0;
    for (size_t rest = length; rest; rest >>= 8)
        bytes[count++] = static_cast<uint8_t>(rest & 0xFF);
    out.push_back(static_cast<uint8_t>(0x80 | count));
    while (count > 0)
        out.push_back(bytes[--count]);
}

// Builds one DER element: tag, length of contents, then the contents.
std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> out = {tag};
    PutLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

// Copies data[from, to) onto the end of out. Callers pass offsets taken from elements already
// checked to lie inside data.
void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& data, size_t from, size_t to) {
    out.insert(out.end(), data.begin() + static_cast<long>(from),
               data.begin() + static_cast<long>(to));
}

} // namespace

// The input must be one SEQUENCE (tag 0x30) spanning every byte. The result is its contents with
// the tag and length cut off: 30 03 02 01 05 gives 02 01 05.
bool TrustListContents(const std::vector<uint8_t>& trustList, std::vector<uint8_t>& contents) {
    Element ctl;
    if (!ReadElement(trustList, 0, trustList.size(), ctl) || ctl.tag != 0x30 ||
        ctl.End() != trustList.size())
        return false;
    contents.assign(trustList.begin() + static_cast<long>(ctl.body), trustList.end());
    return true;
}

// Each check confirms one level of the comment's layout. The outer, wrapped and signedData
// elements must end together at the end of the input. The inner content info must hold nothing
// after its type OID, that is, the signature must be detached.
bool AttachTrustList(const std::vector<uint8_t>& detached, const std::vector<uint8_t>& trustList,
                     std::vector<uint8_t>& catalog) {
    // ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
    //   ContentInfo { trust list }, the rest: certificates, signer infos } }
    const std::vector<uint8_t>& d = detached;
    Element outer, type, wrapped, signedData, version, digests, inner, innerType;
    if (!ReadElement(d, 0, d.size(), outer) || outer.tag != 0x30 || outer.End() != d.size() ||
        !ReadElement(d, outer.body, outer.End(), type) || !IsOid(d, type, kOidSignedData) ||
        !ReadElement(d, type.End(), outer.End(), wrapped) || wrapped.tag != 0xA0 ||
        wrapped.End() != outer.End() || !ReadElement(d, wrapped.body, wrapped.End(), signedData) ||
        signedData.tag != 0x30 || signedData.End() != wrapped.End() ||
        !ReadElement(d, signedData.body, signedData.End(), version) || version.tag != 0x02 ||
        !ReadElement(d, version.End(), signedData.End(), digests) || digests.tag != 0x31 ||
        !ReadElement(d, digests.End(), signedData.End(), inner) || inner.tag != 0x30 ||
        !ReadElement(d, inner.body, inner.End(), innerType) ||
        !IsOid(d, innerType, kOidTrustList) || innerType.End() != inner.End())
        return false;
    // The copied OID element, header included, becomes the first member of the new content info.
    std::vector<uint8_t> trustType;
    Append(trustType, d, innerType.start, innerType.End());
    std::vector<uint8_t> content = trustType;
    // The trust list goes in whole, inside an explicit [0] (tag 0xA0), right after the type OID.
    const std::vector<uint8_t> explicitList = Tlv(0xA0, trustList);
    content.insert(content.end(), explicitList.begin(), explicitList.end());
    std::vector<uint8_t> body;
    // Version and digest algorithms are copied byte for byte, from the version's tag to the end of
    // the digest set.
    Append(body, d, version.start, digests.End());
    const std::vector<uint8_t> contentInfo = Tlv(0x30, content);
    body.insert(body.end(), contentInfo.begin(), contentInfo.end());
    // Everything after the old content info, such as the certificates and signer infos, is copied
    // unchanged. Only the elements that enclose the new content get new lengths.
    Append(body, d, inner.End(), signedData.End());
    std::vector<uint8_t> outerBody;
    Append(outerBody, d, type.start, type.End());
    // The lengths of the SignedData, its [0] wrapper and the outer ContentInfo are all rebuilt by
    // Tlv, because the added trust list makes each of them longer.
    const std::vector<uint8_t> explicitSigned = Tlv(0xA0, Tlv(0x30, body));
    outerBody.insert(outerBody.end(), explicitSigned.begin(), explicitSigned.end());
    catalog = Tlv(0x30, outerBody);
    return true;
}

// Walks the same layout as AttachTrustList, then steps into the [0] after the type OID. That [0]
// must hold exactly one SEQUENCE, the trust list.
bool CatalogTrustList(const std::vector<uint8_t>& catalog, std::vector<uint8_t>& trustList) {
    // ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
    //   ContentInfo { trust list, [0] CTL }, ... } }
    Element outer, type, wrapped, signedData, version, digests, inner, innerType, innerWrapped, ctl;
    if (!ReadElement(catalog, 0, catalog.size(), outer) || outer.tag != 0x30 ||
        outer.End() != catalog.size() || !ReadElement(catalog, outer.body, outer.End(), type) ||
        !IsOid(catalog, type, kOidSignedData) ||
        !ReadElement(catalog, type.End(), outer.End(), wrapped) || wrapped.tag != 0xA0 ||
        !ReadElement(catalog, wrapped.body, wrapped.End(), signedData) || signedData.tag != 0x30 ||
        !ReadElement(catalog, signedData.body, signedData.End(), version) || version.tag != 0x02 ||
        !ReadElement(catalog, version.End(), signedData.End(), digests) || digests.tag != 0x31 ||
        !ReadElement(catalog, digests.End(), signedData.End(), inner) || inner.tag != 0x30 ||
        !ReadElement(catalog, inner.body, inner.End(), innerType) ||
        !IsOid(catalog, innerType, kOidTrustList) ||
        !ReadElement(catalog, innerType.End(), inner.End(), innerWrapped) ||
        innerWrapped.tag != 0xA0 ||
        !ReadElement(catalog, innerWrapped.body, innerWrapped.End(), ctl) || ctl.tag != 0x30 ||
        ctl.End() != innerWrapped.End())
        return false;
    // Unlike TrustListContents, the copy keeps the trust list's own tag and length: it runs from
    // ctl.start to ctl.End().
    trustList.assign(catalog.begin() + static_cast<long>(ctl.start),
                     catalog.begin() + static_cast<long>(ctl.End()));
    return true;
}

// Once a hardware ID matches, the || short-circuits and no further IDs are compared. All four
// conditions must hold, including that the parent's instance ID starts with the composite prefix,
// ignoring case.
bool IsSpeakerNode(const Node& node) {
    bool matches = false;
    for (const std::string& id : node.hardwareIds)
        matches = matches || SameText(id, kSpeakerAccessHardwareId);
    return matches && HasClass(node, "USB\\Class_03") && !HasClass(node, "USB\\Class_01") &&
           Upper(node.parentInstanceId).rfind(CompositePrefix(), 0) == 0;
}

// Copies the matching nodes and keeps their order. Nodes that are not present are kept too;
// callers filter on present themselves.
std::vector<Node> SpeakerNodes(const std::vector<Node>& nodes) {
    std::vector<Node> out;
    for (const Node& node : nodes)
        if (IsSpeakerNode(node))
            out.push_back(node);
    return out;
}

// The service name is compared without regard to case.
bool RunsOnWinUsb(const Node& node) {
    return SameText(node.service, "WinUSB");
}

// The key depends only on the parent composite device, so sibling interfaces share one lock.
std::string LockKeyOf(const Node& node) {
    return winusb::LockKeyOf(node.parentInstanceId);
}

Outcome Allow(System& system) {
    Outcome out;
    // Checked before anything is listed or read, so this case never touches the device list or the
    // record.
    if (system.NativeArm64()) {
        out.exitCode = kExitNotSupported;
        out.message = "This computer runs Windows on ARM64, which does not install a driver "
                      "package signed on the computer itself: Dormane cannot reach the speaker "
                      "on it yet. Nothing was changed.";
        return out;
    }
    std::vector<Node> nodes;
    uint32_t error = 0;
    if (!system.ListUsbNodes(nodes, error)) {
        out.exitCode = kExitFailed;
        out.message = "The USB devices cannot be listed (" + system.ErrorText(error) +
                      "). Nothing was changed.";
        return out;
    }
    // Only nodes plugged in now can be given to WinUSB.
    std::vector<Node> speakers;
    for (const Node& node : SpeakerNodes(nodes))
        if (node.present)
            speakers.push_back(node);
    if (speakers.empty()) {
        out.exitCode = kExitNoSpeaker;
        out.message = "No speaker is plugged in: connect it by USB, switch it on and try again. "
                      "Nothing was changed.";
        return out;
    }
    std::vector<Node> targets;
    for (const Node& node : speakers)
        if (!RunsOnWinUsb(node))
            targets.push_back(node);
    // Returns kExitOk without reading the record or taking a lock.
    if (targets.empty()) {
        out.message = "Dormane can reach the speaker already: its HID interface runs on WinUSB.";
        return out;
    }
    Record original;
    // A record that cannot be read stops the run before any lock is taken.
    if (!system.ReadRecord(original, error)) {
        out.exitCode = kExitFailed;
        out.message = "What Dormane did before cannot be read (" + system.ErrorText(error) +
                      "). Nothing was changed.";
        return out;
    }
    // Every speaker whose driver this run may change: the ones to allow, and those an earlier
    // allow gave to WinUSB, which a stale record's teardown gives back.
    std::vector<Node> touched = targets;
    // May add nodes already in targets. LockAll's set merges the duplicate keys.
    for (const std::string& id : original.devices)
        if (const Node* node = FindNode(nodes, id); node && node->present)
            touched.push_back(*node);
    std::vector<std::unique_ptr<SpeakerLock>> locks;
    if (!LockAll(system, touched, locks, out, "Nothing was changed."))
        return out;
    // record is changed and written as the run goes, while original stays as read, so that Failed
    // can restore it.
    Record record = original;
    UndoList undo(system);
    // Every failing step goes through Failed, which turns the Windows error code into text and
    // undoes whatever the list holds by then.
    const auto fail = [&](const std::string& step, uint32_t code) {
        return Failed(system, undo, original, step, system.ErrorText(code));
    };
    // Written before each step that leaves something behind, so that a run cut off midway
    // can still be undone by Remove.
    const auto keep = [&]() { return system.WriteRecord(record, error); };

    // The package and certificate of an earlier Allow serve a speaker on another port as
    // they are; what is left of one that is no longer whole goes first.
    const bool reuse = !record.thumbprint.empty() && !record.publishedInf.empty() &&
                       system.HasCertificate(CertStore::Root, record.thumbprint) &&
                       system.HasCertificate(CertStore::TrustedPublisher, record.thumbprint) &&
                       system.InDriverStore(record.publishedInf);
    // A record that names something no longer whole is torn down first.
    if (!reuse && !record.Empty()) {
        Outcome cleared;
        // A copy is needed: Teardown erases from record.devices while it walks the targets, and
        // passing record.devices itself would change the list under the loop.
        const std::vector<std::string> stale = record.devices;
        Teardown(system, nodes, record, stale, cleared);
        // The undo list is still empty here. Failed is handed the partly cleared record, so what
        // it writes back still names what was left.
        if (!cleared.problems.empty())
            return Failed(system, undo, record, "clear what an earlier allow left",
                          JoinList(cleared.problems));
        // Later failures restore this cleared state rather than the stale record.
        original = record;
    }

    // When reusing, this is the recorded package name. Otherwise AddToDriverStore fills it below.
    std::string published = record.publishedInf;
    if (!reuse) {
        std::string thumbprint;
        if (!system.CreateSigningKey(kCertificateSubject, thumbprint, error))
            return fail("make a certificate for this computer", error);
        std::vector<uint8_t> inf, catalog, signedCatalog;
        if (!system.ReadPackageFile(kInfName, inf, error) ||
            !system.ReadPackageFile(kCatalogName, catalog, error))
            return fail("read the driver package", error);
        // The result is kept so that the key is destroyed before the result is checked, on success
        // and on failure alike.
        const bool signedOk = system.SignCatalog(catalog, signedCatalog, error);
        // The key is never needed again: nothing else can be signed with this certificate.
        system.DestroySigningKey();
        if (!signedOk)
            return fail("sign the driver package", error);

        // The thumbprint is recorded before the certificate is added, so a run cut off after the
        // add still leaves a record that Remove can act on.
        record.thumbprint = thumbprint;
        if (!keep())
            return fail("record what is done", error);
        if (!system.AddCertificate(CertStore::Root, error))
            return fail("trust the certificate on this computer", error);
        // Pushed only after the add succeeds. The step captures the thumbprint by value and the
        // system by reference.
        undo.Push("take the certificate out of the root store", [&system, thumbprint](uint32_t& e) {
            return system.DeleteCertificate(CertStore::Root, thumbprint, e);
        });
        if (!system.AddCertificate(CertStore::TrustedPublisher, error))
            return fail("trust the certificate as a publisher", error);
        undo.Push("take the certificate out of the trusted publisher store",
                  [&system, thumbprint](uint32_t& e) {
                      return system.DeleteCertificate(CertStore::TrustedPublisher, thumbprint, e);
                  });

        std::string infPath;
        if (!system.StagePackage(inf, signedCatalog, infPath, error))
            return fail("lay the driver package out", error);
        // If this fails, Failed still removes the package laid out by StagePackage.
        if (!system.AddToDriverStore(infPath, published, error))
            return fail("add the driver package to Windows", error);
        // published is captured by value after AddToDriverStore has set it.
        undo.Push("take the driver package out of Windows", [&system, published](uint32_t& e) {
            return system.RemoveFromDriverStore(published, e);
        });
        // The laid-out copy is no longer needed once the driver store holds the package.
        system.RemoveStagedPackage();
        record.publishedInf = published;
        if (!keep())
            return fail("record what is done", error);
    }

    bool restartNeeded = false;
    // Each device is recorded and the record written before its driver changes, so a cut-off run
    // leaves it for Remove.
    for (const Node& node : targets) {
        record.devices.push_back(node.instanceId);
        if (!keep())
            return fail("record what is done", error);
        bool reboot = false;
        const std::string id = node.instanceId;
        const std::string parent = node.parentInstanceId;
        // The undo step is pushed even on failure, because the node may be half changed. Running
        // it gives the node back and queues its parent for reenumeration.
        if (!system.InstallOnNode(id, published, reboot, error)) {
            // A node half changed is given back as well.
            undo.Push("give the HID interface back to Windows' driver",
                      [&system, &undo, id, parent](uint32_t& e) {
                          // &undo is safe to capture here because these steps only run inside
                          // undo.Run. The parent is found again only after every undo step, that
                          // is, after the package is gone.
                          undo.ReenumerateAfterwards(parent);
                          return system.UninstallNode(id, e);
                      });
            return fail("give the speaker's HID interface to WinUSB", error);
        }
        undo.Push("give the HID interface back to Windows' driver",
                  [&system, &undo, id, parent](uint32_t& e) {
                      undo.ReenumerateAfterwards(parent);
                      return system.UninstallNode(id, e);
                  });
        // A node that needs a restart is not waited for or probed. The loop still goes on to the
        // remaining targets.
        if (reboot) {
            restartNeeded = true;
            continue;
        }
        std::string path;
        // Waits up to kInterfaceWaitMs for WinUSB's device path. The probe then checks that the
        // speaker answers on that path.
        if (!system.WaitForInterface(id, kInterfaceWaitMs, path, error))
            return fail("wait for WinUSB on the speaker", error);
        if (!system.ProbeSpeaker(path, error))
            return fail("reach the speaker through WinUSB", error);
    }
    // On success the undo list is never run. Its steps are dropped with it.
    locks.clear();
    // Any one node needing a restart makes the whole run exit with kExitRestartNeeded.
    if (restartNeeded) {
        out.exitCode = kExitRestartNeeded;
        out.message = "Windows gives the speaker's HID interface to WinUSB when it restarts: "
                      "restart Windows, then start Dormane again. The sound keeps playing.";
    } else {
        out.message = "Dormane can reach the speaker now. Its sound stays with Windows' audio "
                      "driver; only its HID interface runs on WinUSB. To undo it: dormane-cli "
                      "access remove.";
    }
    return out;
}

Outcome Remove(System& system, bool all) {
    Outcome out;
    Record record;
    uint32_t error = 0;
    if (!system.ReadRecord(record, error)) {
        out.exitCode = kExitFailed;
        out.message = "What Dormane did cannot be read (" + system.ErrorText(error) +
                      "). Nothing was removed.";
        return out;
    }
    // With all, an empty record's key is still deleted, so nothing of Dormane stays in the
    // registry.
    if (record.Empty()) {
        if (all && !system.DeleteRecord(error)) {
            out.exitCode = kExitFailed;
            out.message =
                "Dormane's registry key cannot be deleted (" + system.ErrorText(error) + ").";
            return out;
        }
        out.message = "Nothing to remove: Dormane has not given the speaker to WinUSB on this "
                      "computer.";
        return out;
    }
    std::vector<Node> nodes;
    if (!system.ListUsbNodes(nodes, error)) {
        out.exitCode = kExitFailed;
        out.message = "The USB devices cannot be listed (" + system.ErrorText(error) +
                      "). Nothing was removed.";
        return out;
    }
    std::vector<std::string> targets;
    std::vector<Node> plugged;
    // Without all, only recorded devices present now become targets. With all, every recorded ID
    // does. Only present nodes go into plugged, since those are the only ones locked.
    for (const std::string& id : record.devices) {
        const Node* node = FindNode(nodes, id);
        if (node && node->present)
            plugged.push_back(*node);
        if (all || (node && node->present))
            targets.push_back(id);
    }
    // A record with no devices but a package or certificate left passes this check. Teardown then
    // removes those with no node to give back.
    if (!all && targets.empty() && !record.devices.empty()) {
        out.exitCode = kExitNoSpeaker;
        out.message = "No speaker that Dormane can reach is plugged in now. To remove "
                      "everything Dormane set up, also for ports the speaker is not plugged "
                      "into: dormane-cli access remove --all.";
        return out;
    }
    std::vector<std::unique_ptr<SpeakerLock>> locks;
    // Only plugged-in nodes are locked. Absent ones cannot be burning.
    if (!LockAll(system, plugged, locks, out, "Nothing was removed."))
        return out;

    Teardown(system, nodes, record, targets, out);
    if (!out.problems.empty()) {
        out.exitCode = kExitFailed;
        out.message = "Not everything could be removed: " + JoinList(out.problems) +
                      ". What is left stays recorded; run it again to finish.";
    } else if (!record.Empty()) {
        out.message = "The speaker plugged in now is back with Windows' own driver. Dormane's "
                      "driver package and certificate stay for the speaker on its other "
                      "port; dormane-cli access remove --all takes them too.";
    } else {
        out.message = "The speaker is back with Windows' own driver, and Dormane's driver "
                      "package and certificate are gone.";
    }
    return out;
}

StatusReport Status(System& system) {
    StatusReport report;
    // Filled in before anything else, so it is reported even when listing fails.
    report.supported = !system.NativeArm64();
    std::vector<Node> nodes;
    uint32_t error = 0;
    // exitCode keeps its default kStatusUnknown on this path.
    if (!system.ListUsbNodes(nodes, error)) {
        report.state = "unknown";
        report.problem = "the USB devices cannot be listed (" + system.ErrorText(error) + ")";
        return report;
    }
    // A failed read does not stop the report. The record stays default, and the problem text notes
    // it; a later listing problem would replace it.
    if (!system.ReadRecord(report.record, error))
        report.problem = "the record cannot be read (" + system.ErrorText(error) + ")";
    report.lastRun = system.LastRun();
    bool present = false;
    bool allowed = false;
    // A node is reported when it is plugged in, or when it is absent but recorded.
    for (const Node& node : SpeakerNodes(nodes)) {
        if (!node.present && !Contains(report.record.devices, node.instanceId))
            continue;
        report.speakers.push_back(node);
        present = present || node.present;
        // Only a present node on WinUSB counts as allowed.
        allowed = allowed || (node.present && RunsOnWinUsb(node));
    }
    // The order decides the state: no present speaker wins first, then allowed, and only then
    // not-supported on ARM64.
    if (!present) {
        report.exitCode = kStatusNoSpeaker;
        report.state = "no-speaker";
    } else if (allowed) {
        report.exitCode = kStatusAllowed;
        report.state = "allowed";
    } else if (!report.supported) {
        report.exitCode = kStatusNotSupported;
        report.state = "not-supported";
    } else {
        report.exitCode = kStatusNotAllowed;
        report.state = "not-allowed";
    }
    return report;
}

// record and lastRun are written as JSON null when empty, and "error" appears only when a problem
// was noted.
nlohmann::json StatusJson(const StatusReport& report) {
    nlohmann::json speakers = nlohmann::json::array();
    for (const Node& node : report.speakers)
        speakers.push_back({{"instanceId", node.instanceId},
                            {"present", node.present},
                            {"driver", node.service},
                            {"winusb", RunsOnWinUsb(node)},
                            {"recorded", Contains(report.record.devices, node.instanceId)}});
    nlohmann::json record = nullptr;
    if (!report.record.Empty())
        record = {{"thumbprint", report.record.thumbprint},
                  {"publishedInf", report.record.publishedInf},
                  {"devices", report.record.devices}};
    nlohmann::json out = {{"status", report.exitCode},
                          {"state", report.state},
                          {"supported", report.supported},
                          {"speakers", speakers},
                          {"record", record},
                          {"lastRun", report.lastRun.empty() ? nlohmann::json(nullptr)
                                                             : nlohmann::json(report.lastRun)}};
    if (!report.problem.empty())
        out["error"] = report.problem;
    return out;
}

int RunHelper(System& system, const std::vector<std::string>& args, std::string& out) {
    const std::string usage = "usage: dormane-access status | allow | remove [--all]\n";
    // Zero arguments, or more than two, is a usage error.
    if (args.empty() || args.size() > 2) {
        out = usage;
        return kExitUsage;
    }
    const std::string& command = args[0];
    const bool all = args.size() == 2 && args[1] == "--all";
    // A second argument is only accepted as "--all" after "remove". For example, "allow --all" and
    // "remove --force" both get the usage text.
    if (args.size() == 2 && (command != "remove" || !all)) {
        out = usage;
        return kExitUsage;
    }
    if (command == "status") {
        const StatusReport report = Status(system);
        // status prints one JSON line and, unlike allow and remove, leaves the last run's message
        // as it was.
        out = StatusJson(report).dump() + "\n";
        return report.exitCode;
    }
    Outcome outcome;
    if (command == "allow")
        outcome = Allow(system);
    else if (command == "remove")
        outcome = Remove(system, all);
    else {
        out = usage;
        return kExitUsage;
    }
    // A remove --all that left nothing leaves no key behind either.
    Record left;
    uint32_t error = 0;
    // The last-run message is written on every run except a successful remove --all after which
    // the record reads back as empty. Writing it there would create the key again.
    if (!(command == "remove" && all && outcome.exitCode == kExitOk &&
          system.ReadRecord(left, error) && left.Empty()))
        system.WriteLastRun(outcome.message);
    out = outcome.message + "\n";
    return outcome.exitCode;
}

} // namespace dormane::access
