#pragma once
// The owner-facing sentences that the relay link says and the session says again.

#include <string_view>

inline constexpr std::string_view kTarvSessionExpiredText = "Срок сеанса истёк.";
inline constexpr std::string_view kTarvSessionEndedText = "Сеанс завершён.";
inline constexpr std::string_view kTarvKeyRefusedText =
    "Сервер Tarvel не принял ключ сеанса. Сообщите инженеру.";
inline constexpr std::string_view kTarvReconnectingText =
    "Связь прервалась, переподключаюсь через 5 секунд...";
