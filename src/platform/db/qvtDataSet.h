#pragma once
// TqvtDataSet: the client dataset class of the run-time package. It is the
// class library's ready client dataset under the package's name; it adds no
// virtual operation and no behaviour of its own.

#include "platform/db/ClientDataSet.h"

namespace qvt {

class TqvtDataSet : public TClientDataSet {
public:
    explicit TqvtDataSet(TComponent* owner) : TClientDataSet(owner) {}
    std::string ClassName() const override { return "TqvtDataSet"; }
};

} // namespace qvt
