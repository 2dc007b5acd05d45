#include "browsershare/connectionslots.h"

void ConnectionSlots::drop(QHash<QString, int>& counts, const QString& key) {
    auto it = counts.find(key);
    if (it != counts.end() && --*it <= 0) counts.erase(it);
}

template <class Pick>
quint64 ConnectionSlots::oldestHandshake(Pick pick) const {
    for (const auto& [id, entry] : entries_)
        if (entry.handshaking && pick(entry)) return id;
    return 0;
}

std::vector<quint64> ConnectionSlots::beginHandshake(quint64 id, const QString& address,
                                                     const QString& group) {
    std::vector<quint64> victims;
    auto make_room = [&](int count, int limit, auto pick) {
        for (; count >= limit && limit > 0; --count) {
            const quint64 old = oldestHandshake(pick);
            if (!old) break;
            victims.push_back(old);
            release(old);
        }
    };
    make_room(handshakesPerAddress_.value(address), limits_.handshakesPerAddress,
              [&](const Entry& e) { return e.address == address; });
    make_room(handshakesPerGroup_.value(group), limits_.handshakesPerGroup,
              [&](const Entry& e) { return e.group == group; });
    make_room(handshakes(), limits_.handshakes, [](const Entry&) { return true; });
    entries_[id] = Entry{address, group, true};
    ++handshakes_;
    ++handshakesPerAddress_[address];
    ++handshakesPerGroup_[group];
    return victims;
}

bool ConnectionSlots::finishHandshake(quint64 id) {
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.handshaking) return it != entries_.end();
    Entry& e = it->second;
    const QString address = e.address;
    --handshakes_;
    drop(handshakesPerAddress_, address);
    drop(handshakesPerGroup_, e.group);
    e.handshaking = false;
    if (open_ >= limits_.open || openPerAddress_.value(address) >= limits_.openPerAddress) {
        entries_.erase(it);
        return false;
    }
    ++open_;
    ++openPerAddress_[address];
    return true;
}

void ConnectionSlots::release(quint64 id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const Entry& e = it->second;
    if (e.handshaking) {
        --handshakes_;
        drop(handshakesPerAddress_, e.address);
        drop(handshakesPerGroup_, e.group);
    } else {
        --open_;
        drop(openPerAddress_, e.address);
    }
    entries_.erase(it);
}
