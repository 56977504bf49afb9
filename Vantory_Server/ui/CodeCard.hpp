#pragma once

#include "Vantory_Server/ui/ViewClock.hpp"

#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace quillmoor {

class ElidedLabel;
class HostModel;
class QRCodeView;
class ShrinkingLabel;

/// The pairing page's card for pairing: the QR code of the pairing URL beside the code with its countdown
/// and "New code" (or, without a code, what a code is and "Show pairing code"), and the address the QR code
/// gives, as text or, with several addresses, as a picker.
class CodeCard final : public QWidget {
public:
    explicit CodeCard(HostModel& model, ViewClock clock = systemClock(), QWidget* parent = nullptr);

    /// "Show pairing code", the page's one main action.
    QWidget* mainAction() const;

private:
    QWidget* makeCodeColumn();
    QWidget* makeCodeLines();
    QWidget* makeExplanation();
    QWidget* makeAddress();

    void showCode();
    void showCountdown();
    void showQRCode();
    void showAddress();

    HostModel& model_;
    ViewClock clock_;
    QRCodeView* qrCode_ = nullptr;
    QStackedLayout* codeOrExplanation_ = nullptr;
    ShrinkingLabel* code_ = nullptr;
    QLabel* countdown_ = nullptr;
    QPushButton* showCode_ = nullptr;
    ElidedLabel* addressText_ = nullptr;
    QComboBox* addressPicker_ = nullptr;
    QTimer countdownTimeline_;
};

} // namespace quillmoor
